// Owner file names and full paths; see OwnerFileName.h.
#include "VLLib/Source/OwnerFile/OwnerFileName.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/text_codec.h"

namespace {

// The current folder as UTF-16; false when it cannot be read.
bool CurrentFolder(std::u16string* out) {
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) break;
        if (errno != ERANGE || buffer.size() >= (1u << 20)) return false;
        buffer.resize(buffer.size() * 2);
    }
    *out = nimbrel::platform::Utf8ToUtf16(buffer.data());
    return true;
}

bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

bool MakeFullOwnerPath(std::u16string_view path, std::u16string* full) {
    // A NUL would end the name early at the system call: another file than the one named.
    if (path.empty() || path.find(u'\0') != std::u16string_view::npos) return false;
    std::u16string joined;
    if (path.front() != u'/') {
        if (!CurrentFolder(&joined)) return false;
        joined.push_back(u'/');
    }
    joined.append(path);

    std::vector<std::u16string_view> parts;
    std::u16string_view rest = joined;
    while (!rest.empty()) {
        const size_t slash = rest.find(u'/');
        const std::u16string_view part = rest.substr(0, slash);
        rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
        if (part.empty() || part == u".") continue;
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    full->clear();
    for (const auto& part : parts) {
        full->push_back(u'/');
        full->append(part);
    }
    if (full->empty()) full->push_back(u'/');
    return true;
}

bool MakeOwnerFileName(std::u16string_view documentPath, std::u16string* ownerPath) {
    if (documentPath.empty() || documentPath.back() == u'/') return false;
    const size_t slash = documentPath.rfind(u'/');
    const std::u16string_view name = slash == std::u16string_view::npos ? documentPath : documentPath.substr(slash + 1);
    if (name == u"." || name == u"..") return false;

    std::u16string full;
    if (!MakeFullOwnerPath(documentPath, &full)) return false;
    const std::u16string folder = full.substr(0, full.rfind(u'/') + 1);

    // The extension begins at the last dot that no blank follows.
    size_t dot = std::u16string_view::npos;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == u' ')
            dot = std::u16string_view::npos;
        else if (name[i] == u'.')
            dot = i;
    }
    std::u16string_view title = name.substr(0, dot);
    const std::u16string_view extension = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot);
    if (title.size() > 7) {
        title.remove_prefix(2);
        // Never start the name with the second half of a split surrogate pair.
        if (!title.empty() && IsLowSurrogate(title.front())) title.remove_prefix(1);
    }
    *ownerPath = folder;
    ownerPath->append(u"~$");
    ownerPath->append(title);
    ownerPath->append(extension);
    return true;
}
