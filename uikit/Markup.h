#pragma once
// Pure C++: no Windows calls, so the parser builds natively for fuzzing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CMarkupNode;

// A parsed XML document: elements with attributes in document order, text values, and a
// single root element. Declarations, comments, processing instructions and DOCTYPE are
// skipped; entities and character references are decoded.
//
// Any thread, one document per thread. Never reads past its input and never recurses deeper
// than a fixed limit: damaged text only gives a failed load with an error text.
class CMarkup {
public:
    // Bytes above this count are refused with "File too large".
    static constexpr size_t kMaxFileSize = 4194304;

    CMarkup() = default;
    explicit CMarkup(const std::wstring& text) { Load(text); }

    // Parses markup text. False when it is not well-formed or has no root.
    bool Load(const std::wstring& text);
    // Parses bytes: UTF-8 (byte-order mark skipped) unless they start with a UTF-16LE mark.
    bool LoadFromMem(const uint8_t* data, size_t size);
    // Reads a skin file through the paint manager's resource path or resource zip, then
    // parses it. Failures: "Error opening file", "File is empty", "File too large", "Could
    // not read file", "Error opening zip file", "Could not find ziped file", "Could not
    // unzip file". Main thread (it reads the toolkit's process-wide resource settings).
    bool LoadFromFile(const std::wstring& file);
    void Release();

    bool IsValid() const { return !m_elements.empty(); }
    const std::wstring& GetLastErrorMessage() const { return m_sErrorMsg; }
    const std::wstring& GetLastErrorLocation() const { return m_sErrorXML; }
    // Records a failure (used by loaders before any parsing happens).
    void SetError(const std::wstring& message, const std::wstring& location = std::wstring());

    CMarkupNode GetRoot() const;

private:
    friend class CMarkupNode;
    friend class MarkupParser;
    struct Element {
        std::wstring name;
        std::wstring value;
        std::vector<std::pair<std::wstring, std::wstring>> attributes;
        int parent = -1;
        int firstChild = -1;
        int nextSibling = -1;
    };
    std::vector<Element> m_elements;  // index 0 is the root once loaded
    std::wstring m_sErrorMsg;
    std::wstring m_sErrorXML;
};

// A light handle to one element of a CMarkup; valid while the document lives unchanged.
class CMarkupNode {
public:
    CMarkupNode() = default;
    CMarkupNode(const CMarkup* doc, int index) : m_doc(doc), m_index(index) {}

    bool IsValid() const { return m_doc != nullptr && m_index >= 0; }
    CMarkupNode GetParent() const;
    CMarkupNode GetSibling() const;
    CMarkupNode GetChild() const;
    CMarkupNode GetChild(const std::wstring& name) const;
    bool HasSiblings() const { return GetSibling().IsValid(); }
    bool HasChildren() const { return GetChild().IsValid(); }

    const std::wstring& GetName() const;
    const std::wstring& GetValue() const;

    int GetAttributeCount() const;
    bool HasAttributes() const { return GetAttributeCount() > 0; }
    const std::wstring& GetAttributeName(int index) const;
    const std::wstring& GetAttributeValue(int index) const;
    bool HasAttribute(const std::wstring& name) const;
    // The value of the first attribute of that name (exact case), or empty.
    const std::wstring& GetAttributeValue(const std::wstring& name) const;

private:
    const CMarkup::Element* Get() const;
    const CMarkup* m_doc = nullptr;
    int m_index = -1;
};
