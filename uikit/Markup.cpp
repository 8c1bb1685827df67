/*
 * Parses markup text into a flat vector of elements owned by CMarkup, with elements linked by
 * parent, first-child and next-sibling indices, and walks that tree through light CMarkupNode
 * handles. LoadFromMem turns bytes into wide text (UTF-16LE after its mark, otherwise UTF-8) and
 * passes it to Load. Load runs MarkupParser, which appends elements in document order, so the root
 * is index 0 and a parent always comes before its children. Any failure clears the elements and
 * records a message plus up to 50 characters of text from the failing position. Node accessors
 * return the shared empty string, zero or an invalid node when a handle does not resolve.
 */
#include "uikit/Markup.h"

#include <cwchar>

namespace {

// Accessors return this by reference when there is no element or attribute, so it has to live for
// the whole program.
const std::wstring kEmpty;
// ParseElement fails when depth is greater than this, and the root is depth 0, so up to 201 levels
// of nesting are accepted.
constexpr int kMaxDepth = 200;

// Appends one code point as UTF-16 (Windows) or UTF-32 (elsewhere).
void AppendCodePoint(std::wstring& out, uint32_t cp) {
    // Values above the Unicode range and surrogate values are replaced by U+FFFD, so no invalid
    // code point reaches the output.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    // With a 2-byte wchar_t the value is split into a surrogate pair, e.g. U+1F600:
    // 0x1F600-0x10000 = 0xF600, high 0xD800+0x3D = 0xD83D, low 0xDC00+0x200 = 0xDE00.
    if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(cp));
    }
}

// UTF-8 to wide text; a broken sequence becomes U+FFFD.
std::wstring DecodeUtf8(const uint8_t* p, size_t n) {
    std::wstring out;
    out.reserve(n);
    size_t i = 0;
    // The lead byte sets the sequence length and the payload bits it contributes; a byte that fits
    // no lead pattern, such as a stray continuation byte, becomes one U+FFFD.
    while (i < n) {
        uint8_t c = p[i];
        uint32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            AppendCodePoint(out, 0xFFFD);
            ++i;
            continue;
        }
        // A sequence cut off by the end of the input gives a single U+FFFD and decoding stops, so
        // the remaining partial bytes are dropped.
        if (i + len > n) {
            AppendCodePoint(out, 0xFFFD);
            break;
        }
        bool ok = true;
        // Each continuation byte must match 10xxxxxx and adds 6 bits, e.g. E2 82 AC: 0x2, then
        // 0x82, then 0x20AC.
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Only the lead byte is consumed on a bad continuation, so the byte that broke the
        // sequence is decoded again as a new lead.
        if (!ok) {
            AppendCodePoint(out, 0xFFFD);
            ++i;
            continue;
        }
        AppendCodePoint(out, cp);
        i += len;
    }
    return out;
}

bool IsSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// Every character above 0x7F counts as a name character, so non-ASCII names are accepted without
// further checks.
bool IsNameChar(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
           c == L'-' || c == L'.' || c == L':' || c > 0x7F;
}

}  // namespace

// Recursive-descent parser over the whole text; depth is capped so damaged input cannot
// exhaust the stack.
class MarkupParser {
public:
    // The parser holds references to both the document and the text, so the text has to outlive
    // Run.
    MarkupParser(CMarkup& doc, const std::wstring& text) : doc_(doc), s_(text) {}

    bool Run() {
        doc_.m_elements.clear();
        if (!SkipMisc()) return false;
        // This check must come first because ParseElement steps over the '<' without looking at
        // it.
        if (pos_ >= s_.size() || s_[pos_] != L'<') return Fail(L"Error parsing element: no root element");
        if (!ParseElement(-1, 0)) return false;
        if (!SkipMisc()) return false;
        if (pos_ < s_.size()) return Fail(L"Error parsing element: text after the root element");
        return true;
    }

private:
    // Setting failed_ lets callers that got a plain false from ParseText tell an error already
    // reported apart from a simple end of input.
    bool Fail(const wchar_t* message) {
        failed_ = true;
        doc_.m_elements.clear();
        // The start is clamped because substr throws when given a position past the end; the
        // location holds at most 50 characters.
        size_t end = pos_ < s_.size() ? pos_ : s_.size();
        doc_.SetError(message, s_.substr(end, 50));
        return false;
    }

    // Tests without moving pos_; near the end of the text the compared slice is shorter than the
    // pattern, so the result is false.
    bool StartsWith(const wchar_t* text) const { return s_.compare(pos_, std::wcslen(text), text) == 0; }

    void SkipSpace() {
        while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
    }

    // pos_ moves only when the terminator is found, and then lands just past it.
    bool SkipPast(const wchar_t* terminator) {
        size_t found = s_.find(terminator, pos_);
        if (found == std::wstring::npos) return false;
        pos_ = found + std::wcslen(terminator);
        return true;
    }

    // Whitespace, comments, declarations, processing instructions and DOCTYPE.
    bool SkipMisc() {
        // This loops because prolog items may repeat in any order. The "<!--" test comes before
        // "<!" so that a comment holding '>' runs to its "-->".
        for (;;) {
            SkipSpace();
            if (StartsWith(L"<?")) {
                if (!SkipPast(L"?>")) return Fail(L"Unclosed processing instruction");
            } else if (StartsWith(L"<!--")) {
                if (!SkipPast(L"-->")) return Fail(L"Unclosed comment");
            } else if (StartsWith(L"<!")) {
                if (!SkipPast(L">")) return Fail(L"Unclosed declaration");
            } else {
                return true;
            }
        }
    }

    // An empty name returns false and leaves pos_ where it was.
    bool ParseName(std::wstring& name) {
        size_t start = pos_;
        while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
        if (pos_ == start) return false;
        name.assign(s_, start, pos_ - start);
        return true;
    }

    // Decodes text up to the terminator character, resolving entities.
    bool ParseText(wchar_t terminator, std::wstring& out) {
        // The terminator is '<' for element content or the opening quote for an attribute value.
        // Reaching the end of the input returns false without calling Fail, and callers check
        // failed_ to tell which case they have.
        while (pos_ < s_.size() && s_[pos_] != terminator) {
            wchar_t c = s_[pos_];
            if (c == L'&') {
                if (!ParseEntity(out)) return false;
            } else if (terminator != L'<' && c == L'<') {
                return Fail(L"Error parsing attribute value: '<' inside a value");
            } else {
                out.push_back(c);
                ++pos_;
            }
        }
        // True only when the terminator was reached; pos_ is left on it for the caller to step
        // over.
        return pos_ < s_.size();
    }

    bool ParseEntity(std::wstring& out) {
        // The ';' must come within 12 characters of the '&'. For example "&#x41;" gives the name
        // "#x41", which is hex from i = 2, so 4*16+1 = 65 = 'A'.
        size_t semi = s_.find(L';', pos_);
        if (semi == std::wstring::npos || semi - pos_ > 12) return Fail(L"Error decoding entity");
        std::wstring name = s_.substr(pos_ + 1, semi - pos_ - 1);
        if (name == L"lt") {
            out.push_back(L'<');
        } else if (name == L"gt") {
            out.push_back(L'>');
        } else if (name == L"amp") {
            out.push_back(L'&');
        } else if (name == L"quot") {
            out.push_back(L'"');
        } else if (name == L"apos") {
            out.push_back(L'\'');
        } else if (name.size() >= 2 && name[0] == L'#') {
            uint32_t cp = 0;
            bool hex = name[1] == L'x' || name[1] == L'X';
            size_t i = hex ? 2 : 1;
            // "&#x;" fails here; "&#;" never gets this far because its name has only one
            // character.
            if (i >= name.size()) return Fail(L"Error decoding entity");
            for (; i < name.size(); ++i) {
                wchar_t d = name[i];
                uint32_t v;
                if (d >= L'0' && d <= L'9') {
                    v = d - L'0';
                } else if (hex && d >= L'a' && d <= L'f') {
                    v = d - L'a' + 10;
                } else if (hex && d >= L'A' && d <= L'F') {
                    v = d - L'A' + 10;
                } else {
                    return Fail(L"Error decoding entity");
                }
                cp = cp * (hex ? 16 : 10) + v;
                // The range is checked after every digit, so the value is rejected before a
                // uint32_t could overflow (0x10FFFF*16+15 still fits).
                if (cp > 0x10FFFF) return Fail(L"Error decoding entity");
            }
            AppendCodePoint(out, cp);
        } else {
            return Fail(L"Error decoding entity");
        }
        pos_ = semi + 1;
        return true;
    }

    // Appends an element and links it under its parent. lastChild_ keeps the newest child of each
    // parent, so adding a sibling takes constant time instead of walking the chain.
    int AddElement(int parent) {
        int index = static_cast<int>(doc_.m_elements.size());
        // emplace_back can reallocate the vector, so elements are only ever reached by index
        // afterwards and never through a held reference.
        doc_.m_elements.emplace_back();
        doc_.m_elements[index].parent = parent;
        if (parent >= 0) {
            if (lastChild_.size() <= static_cast<size_t>(parent)) lastChild_.resize(parent + 1, -1);
            int last = lastChild_[parent];
            if (last < 0) {
                doc_.m_elements[parent].firstChild = index;
            } else {
                doc_.m_elements[last].nextSibling = index;
            }
            lastChild_[parent] = index;
        }
        return index;
    }

    bool ParseElement(int parent, int depth) {
        if (depth > kMaxDepth) return Fail(L"Error parsing element: nested too deep");
        // Steps past the '<' that the caller has already seen; the element is recorded before its
        // attributes, and Fail discards all of it on error.
        ++pos_;  // '<'
        std::wstring name;
        if (!ParseName(name)) return Fail(L"Error parsing element name");
        int index = AddElement(parent);
        doc_.m_elements[index].name = name;
        for (;;) {
            // The position before SkipSpace requires whitespace ahead of each attribute, so "<a
            // x='1'y='2'>" fails at y, while "/>" or ">" may follow a value directly.
            size_t before = pos_;
            SkipSpace();
            if (pos_ >= s_.size()) return Fail(L"Error parsing element: unexpected end");
            if (StartsWith(L"/>")) {
                pos_ += 2;
                return true;
            }
            if (s_[pos_] == L'>') {
                ++pos_;
                break;
            }
            if (pos_ == before) return Fail(L"Error parsing attributes: expected a space");
            std::wstring attrName, value;
            if (!ParseName(attrName)) return Fail(L"Error parsing attribute name");
            SkipSpace();
            if (pos_ >= s_.size() || s_[pos_] != L'=') return Fail(L"Error parsing attribute: expected '='");
            ++pos_;
            SkipSpace();
            if (pos_ >= s_.size() || (s_[pos_] != L'"' && s_[pos_] != L'\''))
                return Fail(L"Error parsing attribute: expected a quote");
            wchar_t quote = s_[pos_++];
            // A false without failed_ means the input ended before the closing quote.
            if (!ParseText(quote, value))
                return failed_ ? false : Fail(L"Error parsing attribute: unclosed value");
            ++pos_;  // closing quote
            // Duplicate attribute names are all kept in document order; lookup by name finds the
            // first one.
            doc_.m_elements[index].attributes.emplace_back(std::move(attrName), std::move(value));
        }
        // Content: text, children, comments, CDATA, then the matching end tag.
        for (;;) {
            if (pos_ >= s_.size()) return Fail(L"Error parsing element: missing end tag");
            // The end name must match the start name exactly; whitespace is allowed before the
            // '>'.
            if (StartsWith(L"</")) {
                pos_ += 2;
                std::wstring endName;
                if (!ParseName(endName) || endName != name)
                    return Fail(L"Error parsing element: end tag mismatch");
                SkipSpace();
                if (pos_ >= s_.size() || s_[pos_] != L'>')
                    return Fail(L"Error parsing element: unclosed end tag");
                ++pos_;
                return true;
            }
            // Inside content, comments and processing instructions are dropped, while CDATA text
            // is appended as it stands, without entity decoding.
            if (StartsWith(L"<!--")) {
                if (!SkipPast(L"-->")) return Fail(L"Unclosed comment");
            } else if (StartsWith(L"<![CDATA[")) {
                // 9 is the length of "<![CDATA[".
                size_t start = pos_ + 9;
                size_t end = s_.find(L"]]>", start);
                if (end == std::wstring::npos) return Fail(L"Unclosed CDATA section");
                doc_.m_elements[index].value.append(s_, start, end - start);
                pos_ = end + 3;
            } else if (StartsWith(L"<?")) {
                if (!SkipPast(L"?>")) return Fail(L"Unclosed processing instruction");
            } else if (s_[pos_] == L'<') {
                if (!ParseElement(index, depth + 1)) return false;
            } else {
                // All text runs between children are joined into one value, so "<a>x<b/>y</a>"
                // gives "xy", with whitespace kept.
                std::wstring text;
                if (!ParseText(L'<', text))
                    return failed_ ? false : Fail(L"Error parsing element: missing end tag");
                doc_.m_elements[index].value += text;
            }
        }
    }

    CMarkup& doc_;
    const std::wstring& s_;
    size_t pos_ = 0;
    bool failed_ = false;
    // Indexed by element index and grown on demand; an entry of -1 means that element has no child
    // yet.
    std::vector<int> lastChild_;
};

// Release runs first, so a failed load leaves no old elements behind. A generic message is used
// only when the parser recorded none.
bool CMarkup::Load(const std::wstring& text) {
    Release();
    MarkupParser parser(*this, text);
    if (!parser.Run()) {
        m_elements.clear();
        if (m_sErrorMsg.empty()) SetError(L"Error parsing document");
        return false;
    }
    return true;
}

// The empty and size checks run before any decoding; the size cap is applied to the raw byte
// count.
bool CMarkup::LoadFromMem(const uint8_t* data, size_t size) {
    Release();
    if (data == nullptr || size == 0) {
        SetError(L"File is empty");
        return false;
    }
    if (size > kMaxFileSize) {
        SetError(L"File too large");
        return false;
    }
    std::wstring text;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        // Each pair of bytes is read little-endian, e.g. 0x41 0x00 gives L'A'. An odd trailing
        // byte is dropped.
        for (size_t i = 2; i + 1 < size; i += 2) {
            text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
        }
    } else {
        // Any input without a UTF-16LE mark is treated as UTF-8, with its own mark removed first
        // when present.
        if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
            data += 3;
            size -= 3;
        }
        text = DecodeUtf8(data, size);
    }
    return Load(text);
}

void CMarkup::Release() {
    m_elements.clear();
    m_sErrorMsg.clear();
    m_sErrorXML.clear();
}

void CMarkup::SetError(const std::wstring& message, const std::wstring& location) {
    m_sErrorMsg = message;
    m_sErrorXML = location;
}

CMarkupNode CMarkup::GetRoot() const {
    // An unloaded or failed document gives an invalid node.
    return CMarkupNode(this, m_elements.empty() ? -1 : 0);
}

const CMarkup::Element* CMarkupNode::Get() const {
    // The index is checked against the current vector, so a handle kept across a reload into a
    // smaller document yields null instead of reading out of range.
    if (!IsValid() || static_cast<size_t>(m_index) >= m_doc->m_elements.size()) return nullptr;
    return &m_doc->m_elements[m_index];
}

CMarkupNode CMarkupNode::GetParent() const {
    const auto* e = Get();
    return CMarkupNode(m_doc, e ? e->parent : -1);
}

CMarkupNode CMarkupNode::GetSibling() const {
    const auto* e = Get();
    return CMarkupNode(m_doc, e ? e->nextSibling : -1);
}

CMarkupNode CMarkupNode::GetChild() const {
    const auto* e = Get();
    return CMarkupNode(m_doc, e ? e->firstChild : -1);
}

CMarkupNode CMarkupNode::GetChild(const std::wstring& name) const {
    // Walks the children in document order and returns the first whose name matches exactly, or an
    // invalid node.
    for (CMarkupNode child = GetChild(); child.IsValid(); child = child.GetSibling()) {
        if (child.GetName() == name) return child;
    }
    return CMarkupNode();
}

// The returned reference points into the document and lasts only until the next Load or Release.
const std::wstring& CMarkupNode::GetName() const {
    const auto* e = Get();
    return e ? e->name : kEmpty;
}

const std::wstring& CMarkupNode::GetValue() const {
    const auto* e = Get();
    return e ? e->value : kEmpty;
}

int CMarkupNode::GetAttributeCount() const {
    const auto* e = Get();
    return e ? static_cast<int>(e->attributes.size()) : 0;
}

const std::wstring& CMarkupNode::GetAttributeName(int index) const {
    const auto* e = Get();
    if (!e || index < 0 || static_cast<size_t>(index) >= e->attributes.size()) return kEmpty;
    return e->attributes[index].first;
}

const std::wstring& CMarkupNode::GetAttributeValue(int index) const {
    const auto* e = Get();
    if (!e || index < 0 || static_cast<size_t>(index) >= e->attributes.size()) return kEmpty;
    return e->attributes[index].second;
}

bool CMarkupNode::HasAttribute(const std::wstring& name) const {
    const auto* e = Get();
    if (!e) return false;
    for (const auto& a : e->attributes) {
        if (a.first == name) return true;
    }
    return false;
}

const std::wstring& CMarkupNode::GetAttributeValue(const std::wstring& name) const {
    const auto* e = Get();
    if (!e) return kEmpty;
    for (const auto& a : e->attributes) {
        if (a.first == name) return a.second;
    }
    return kEmpty;
}
