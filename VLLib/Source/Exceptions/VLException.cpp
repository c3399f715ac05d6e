// The support library's exception family; see VLException.h.
#include "VLLib/Source/Exceptions/VLException.h"

#include <sys/sysinfo.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/text_codec.h"

namespace {

// Copies `text` in Windows-1252 into a zero-terminated field, cut to fit.
template <size_t N>
void StoreNarrow(char (&field)[N], std::u16string_view text) {
    std::memset(field, 0, N);
    const std::string narrow = nimbrel::platform::Utf16ToCp1252(text);
    std::memcpy(field, narrow.data(), std::min(narrow.size(), N - 1));
}

std::u16string Widen(const char* s) {
    return nimbrel::platform::Cp1252ToUtf16(s ? s : "");
}

// The last element of a source path: reports name the file, not the build machine's tree.
const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

CVLException::CVLException() : m_frontMarker(kMarker), m_endMarker(kMarker) {}

void CVLException::SetInfo(uint32_t address, std::u16string_view sourceFile, uint32_t line, uint32_t osError) {
    m_address = address;
    StoreNarrow(m_sourceFile, sourceFile);
    m_line = line;
    m_osError = osError;
}

void CVLException::Append(std::string_view text) {
    // The report keeps its terminating zero within kReportCapacity.
    const size_t room = kReportCapacity - 1 - std::min(m_report.size(), kReportCapacity - 1);
    m_report.append(text.substr(0, std::min(room, text.size())));
}

void CVLException::AppendFormat(const char* format, ...) {
    // Each line is formatted on its own before it is appended, as a line of at most 324.
    char line[324];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Append(line);
}

void CVLException::AppendBaseReport() {
    AppendFormat("Error %u occured in source file \"%s\" on line %u Address: %x\r\n", m_osError, m_sourceFile, m_line,
                 m_address);
}

const std::string& CVLException::GetReport() {
    m_report.clear();
    AppendKindReport();
    AppendBaseReport();
    return m_report;
}

const char* CVLException::what() const noexcept {
    return m_report.empty() ? "CVLException" : m_report.c_str();
}

CVLException* CVLException::FromExceptionInfo(uint32_t code, const uintptr_t* parameters, size_t count) noexcept {
    if (code != kExceptionCode || parameters == nullptr || count < 4) return nullptr;
    auto* object = reinterpret_cast<CVLException*>(parameters[3]);
    if (object == nullptr || !object->HasValidMarkers()) return nullptr;
    return object;
}

// --- out of memory

CVLMemoryException::CVLMemoryException() {
    DetectExtendedStatus();
}

CVLMemoryException& CVLMemoryException::SetRequestSize(uint64_t size) noexcept {
    m_requestKnown = true;
    m_requestSize = size;
    return *this;
}

CVLMemoryException& CVLMemoryException::Shared() noexcept {
    // Built in static storage on first use and never destroyed: raising out of memory must
    // not allocate it (its constructor allocates nothing).
    alignas(CVLMemoryException) static unsigned char storage[sizeof(CVLMemoryException)];
    static CVLMemoryException* shared = new (storage) CVLMemoryException();
    return *shared;
}

void CVLMemoryException::AppendKindReport() {
    struct sysinfo si {};
    const bool have = sysinfo(&si) == 0;
    const unsigned long long unit = have && si.mem_unit ? si.mem_unit : 1;
    const unsigned long long totalPhys = have ? si.totalram * unit / 1024 : 0;
    const unsigned long long freePhys = have ? (si.freeram + si.bufferram) * unit / 1024 : 0;
    const unsigned long long totalSwap = have ? si.totalswap * unit / 1024 : 0;
    const unsigned long long freeSwap = have ? si.freeswap * unit / 1024 : 0;
    // The process's virtual memory is the sum of both pools on Linux.
    const unsigned long long totalVirt = totalPhys + totalSwap, freeVirt = freePhys + freeSwap;
    const long load = totalPhys ? static_cast<long>((totalPhys - freePhys) * 100 / totalPhys) : 0;
    if (m_extended) {
        AppendFormat("%ld percent of memory is in use.\r\n", load);
        AppendFormat("There are 0x%7lld total Kbytes of physical memory.\r\n", totalPhys);
        AppendFormat("There are 0x%7lld free Kbytes of physical memory.\r\n", freePhys);
        AppendFormat("There are 0x%7lld total Kbytes of paging file.\r\n", totalSwap);
        AppendFormat("There are 0x%7lld free Kbytes of paging file.\r\n", freeSwap);
        AppendFormat("There are 0x%7llx total Kbytes of virtual memory.\r\n", totalVirt);
        AppendFormat("There are 0x%7llx free Kbytes of virtual memory.\r\n", freeVirt);
        AppendFormat("There are 0x%7llx free Kbytes of extended memory.\r\n", 0ull);
    } else {
        AppendFormat("%ld percent of memory is in use.\n", load);
        AppendFormat("There are %7ld total Kbytes of physical memory.\n", static_cast<long>(totalPhys));
        AppendFormat("There are %7ld free Kbytes of physical memory.\n", static_cast<long>(freePhys));
        AppendFormat("There are %7ld total Kbytes of paging file.\n", static_cast<long>(totalSwap));
        AppendFormat("There are %7ld free Kbytes of paging file.\n", static_cast<long>(freeSwap));
        AppendFormat("There are %7lx total Kbytes of virtual memory.\n", static_cast<unsigned long>(totalVirt));
        AppendFormat("There are %7lx free Kbytes of virtual memory.\n", static_cast<unsigned long>(freeVirt));
    }
    if (m_requestKnown) {
        AppendFormat("Allocating %u (0x%7llx) bytes ", static_cast<unsigned>(m_requestSize),
                     static_cast<unsigned long long>(m_requestSize));
    }
}

// --- files

CVLFileException::CVLFileException(std::u16string_view fileName, int32_t cause, int32_t osError)
    : m_cause(cause), m_fileOsError(osError) {
    StoreNarrow(m_fileName, fileName);
}

void CVLFileException::AppendKindReport() {
    if (m_cause != 0) AppendFormat("Cause: %d ", m_cause);
    if (m_fileOsError != 0) AppendFormat("OSError: %d ", m_fileOsError);
    if (m_fileName[0] != 0) {
        AppendFormat("While accessing file \"%s\" ", m_fileName);
    } else {
        Append("In an unknown file ");
    }
}

// --- described by a text

CVLStringException::CVLStringException(std::u16string_view text) {
    StoreNarrow(m_text, text);
}

void CVLStringException::AppendKindReport() {
    if (m_text[0] != 0) {
        Append(m_text);
        Append("\r\n");
    }
}

// --- raising

namespace vl_detail {

uint32_t CallerAddress(const void* frame) noexcept {
    // The low 32 bits of the raising function's frame address: enough to tell raise sites
    // apart in a report; the 64-bit value would not fit the report's field.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frame));
}

namespace {
template <typename E>
[[noreturn]] void Throw(E& e, const char* sourceFile, int line, uint32_t address, uint32_t osError) {
    e.SetInfo(address, Widen(BaseName(sourceFile)), static_cast<uint32_t>(line), osError);
    e.GetReport();
    throw e;
}
}  // namespace

void RaiseBase(const char* sourceFile, int line, uint32_t address) {
    const uint32_t err = static_cast<uint32_t>(errno);
    CVLException e;
    Throw(e, sourceFile, line, address, err);
}

void RaiseMemory(uint64_t requestSize, const char* sourceFile, int line, uint32_t address) {
    const uint32_t err = static_cast<uint32_t>(errno);
    // The shared object is updated and a copy thrown; the copy's report is its own.
    CVLMemoryException& shared = CVLMemoryException::Shared();
    shared.SetRequestSize(requestSize);
    try {
        shared.SetInfo(address, Widen(BaseName(sourceFile)), static_cast<uint32_t>(line), err);
        shared.GetReport();
        throw CVLMemoryException(shared);
    } catch (const std::bad_alloc&) {
        // Not even the report's text fits: the exception goes without it (a copy of an
        // object with no report allocates nothing).
    }
    CVLMemoryException bare;
    bare.SetRequestSize(requestSize);
    throw bare;
}

void RaiseFile(std::u16string_view fileName, int32_t cause, int32_t osError, const char* sourceFile, int line,
               uint32_t address) {
    const uint32_t err = static_cast<uint32_t>(errno);
    CVLFileException e(fileName, cause, osError);
    Throw(e, sourceFile, line, address, err);
}

void RaiseString(std::u16string_view text, const char* sourceFile, int line, uint32_t address) {
    const uint32_t err = static_cast<uint32_t>(errno);
    CVLStringException e(text);
    Throw(e, sourceFile, line, address, err);
}

}  // namespace vl_detail
