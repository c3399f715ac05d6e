// The support library's exception family.
//
// The support library reports what it cannot handle itself (out of memory, a file that
// cannot be created, moved or replaced, a bad position in a byte buffer, an inconsistent
// mark block) by throwing one of these. Each object records where it was raised (source
// file, line, caller address, the thread's last OS error) and renders a plain-text report
// at the moment it is raised:
//
//   "Error %u occured in source file \"%s\" on line %u Address: %x\r\n"
//
// preceded by what the kind adds (memory status and request size, file name and cause,
// or the describing text). Each exception keeps its own report: reports never carry earlier
// reports, and two threads raising at once never share a buffer.
//
// Out of memory always raises a copy of one shared CVLMemoryException object, which is
// built once (on first use) and never freed; its request size is that of the latest raise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// The kind returned by GetKind.
enum EVLExceptionKind : int {
    kVLExceptionBase = 0,  // CVLException and CVLStringException
    kVLExceptionMemory = 1,  // CVLMemoryException
    kVLExceptionFile = 2,  // CVLFileException
};

class CVLException : public std::exception {
public:
    // The marker written at both ends of every object of the family.
    static constexpr uint32_t kMarker = 0x564C4558;  // "VLEX"
    // The code under which the family is raised.
    static constexpr uint32_t kExceptionCode = 0xE0000003;
    // Size of the report, terminating zero included; longer reports are cut at the end.
    static constexpr size_t kReportCapacity = 2048;
    static constexpr size_t kSourceFileCapacity = 260;

    CVLException();
    ~CVLException() override = default;
    CVLException(const CVLException&) = default;
    CVLException& operator=(const CVLException&) = default;

    // Stores where and why the exception is raised; the file name is kept in the
    // Windows-1252 code page, cut to 259 bytes.
    void SetInfo(uint32_t address, std::u16string_view sourceFile, uint32_t line, uint32_t osError);

    // Renders the report (see above) into this object's own report text and returns it.
    // Calling it again renders it again from scratch.
    const std::string& GetReport();
    // The report as last rendered (rendered at raise time by the VL_RAISE macros).
    const std::string& Report() const noexcept { return m_report; }
    const char* what() const noexcept override;

    virtual int GetKind() const noexcept { return kVLExceptionBase; }

    // True when both markers hold kMarker: a sanity check for objects handed across an
    // untyped boundary.
    bool HasValidMarkers() const noexcept { return m_frontMarker == kMarker && m_endMarker == kMarker; }
    // The object when `code` is the family's code, at least 4 parameters were given and the
    // 4th names an object of the family with both markers intact; else null.
    static CVLException* FromExceptionInfo(uint32_t code, const uintptr_t* parameters, size_t count) noexcept;

    uint32_t Address() const noexcept { return m_address; }
    const char* SourceFile() const noexcept { return m_sourceFile; }
    uint32_t Line() const noexcept { return m_line; }
    uint32_t OsError() const noexcept { return m_osError; }

protected:
    // Appends what the kind adds in front of the base line.
    virtual void AppendKindReport() {}
    void Append(std::string_view text);
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AppendBaseReport();

private:
    uint32_t m_frontMarker;
    uint32_t m_address = 0;
    char m_sourceFile[kSourceFileCapacity] = {};
    uint32_t m_line = 0;
    uint32_t m_osError = 0;
    uint32_t m_endMarker;
    std::string m_report;

    friend class VLExceptionTestAccess;
};

class CVLMemoryException : public CVLException {
public:
    CVLMemoryException();
    int GetKind() const noexcept override { return kVLExceptionMemory; }

    CVLMemoryException& SetRequestSize(uint64_t size) noexcept;
    // Linux always offers the extended memory status (sysinfo); kept so that the short
    // form of the report can still be asked for.
    void DetectExtendedStatus() noexcept { m_extended = true; }
    void SetExtended(bool extended) noexcept { m_extended = extended; }
    bool RequestKnown() const noexcept { return m_requestKnown; }
    uint64_t RequestSize() const noexcept { return m_requestSize; }

    // The one shared object every out-of-memory raise uses.
    static CVLMemoryException& Shared() noexcept;

protected:
    void AppendKindReport() override;

private:
    bool m_extended = false;
    bool m_requestKnown = false;
    uint64_t m_requestSize = 0;
};

class CVLFileException : public CVLException {
public:
    // `fileName` may be empty (reported as "In an unknown file ").
    CVLFileException(std::u16string_view fileName, int32_t cause, int32_t osError);
    int GetKind() const noexcept override { return kVLExceptionFile; }

    const char* FileName() const noexcept { return m_fileName; }
    int32_t Cause() const noexcept { return m_cause; }
    int32_t FileOsError() const noexcept { return m_fileOsError; }

protected:
    void AppendKindReport() override;

private:
    char m_fileName[kSourceFileCapacity] = {};
    int32_t m_cause;
    int32_t m_fileOsError;
};

class CVLStringException : public CVLException {
public:
    explicit CVLStringException(std::u16string_view text);
    const char* Text() const noexcept { return m_text; }

protected:
    void AppendKindReport() override;

private:
    char m_text[1024] = {};
};

// Raising: fill in where, render the report, throw. The address is that of the raising
// function's caller frame; the OS error is errno at the raise site.
namespace vl_detail {
[[noreturn]] void RaiseBase(const char* sourceFile, int line, uint32_t address);
[[noreturn]] void RaiseMemory(uint64_t requestSize, const char* sourceFile, int line, uint32_t address);
[[noreturn]] void RaiseFile(std::u16string_view fileName, int32_t cause, int32_t osError, const char* sourceFile,
                            int line, uint32_t address);
[[noreturn]] void RaiseString(std::u16string_view text, const char* sourceFile, int line, uint32_t address);
uint32_t CallerAddress(const void* frame) noexcept;
}  // namespace vl_detail

#define VL_CALLER_ADDRESS() ::vl_detail::CallerAddress(__builtin_frame_address(0))
#define VL_RAISE() ::vl_detail::RaiseBase(__FILE__, __LINE__, VL_CALLER_ADDRESS())
#define VL_RAISE_MEMORY(requestBytes) ::vl_detail::RaiseMemory((requestBytes), __FILE__, __LINE__, VL_CALLER_ADDRESS())
#define VL_RAISE_FILE(fileName, cause, osError) \
    ::vl_detail::RaiseFile((fileName), (cause), (osError), __FILE__, __LINE__, VL_CALLER_ADDRESS())
#define VL_RAISE_STRING(text) ::vl_detail::RaiseString((text), __FILE__, __LINE__, VL_CALLER_ADDRESS())
