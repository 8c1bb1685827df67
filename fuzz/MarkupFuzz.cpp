// Skin markup as bytes (UTF-8, or UTF-16LE after its mark): a load either succeeds with a
// walkable tree or fails with an error text. The walk visits every element and attribute.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "uikit/Markup.h"

namespace {

// Depth-first over the whole document without recursion (a deep tree must not exhaust the
// harness's own stack before the parser's limits are what is being tested).
size_t Walk(const CMarkup& doc) {
    size_t seen = 0;
    CMarkupNode node = doc.GetRoot();
    while (node.IsValid()) {
        ++seen;
        for (int i = 0; i < node.GetAttributeCount(); ++i) {
            const std::wstring& name = node.GetAttributeName(i);
            if (!node.HasAttribute(name)) __builtin_trap();
            // A lookup by name gives the first attribute of that name.
            int first = 0;
            while (node.GetAttributeName(first) != name) ++first;
            if (node.GetAttributeValue(name) != node.GetAttributeValue(first)) __builtin_trap();
        }
        (void)node.GetValue();
        if (node.HasChildren()) {
            const CMarkupNode child = node.GetChild();
            const CMarkupNode named = node.GetChild(child.GetName());
            if (!named.IsValid() || named.GetName() != child.GetName()) __builtin_trap();
            node = node.GetChild();
            continue;
        }
        while (node.IsValid() && !node.HasSiblings()) node = node.GetParent();
        if (node.IsValid()) node = node.GetSibling();
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Inputs this large are beyond what the mutations reach: the size limit, checked once.
    const std::vector<uint8_t> huge(CMarkup::kMaxFileSize + 1, ' ');
    CMarkup xml;
    if (xml.LoadFromMem(huge.data(), huge.size()) || xml.GetLastErrorMessage() != L"File too large")
        __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMarkup xml;
    if (xml.LoadFromMem(data, size)) {
        if (!xml.IsValid() || Walk(xml) == 0) __builtin_trap();
    } else if (xml.GetLastErrorMessage().empty()) {
        __builtin_trap();
    }
    return 0;
}
