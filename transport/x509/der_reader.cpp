// The strict DER element reader (see der_reader.h).
#include "transport/x509/der_reader.h"

namespace nimbrel::x509 {

// A null data pointer gives an empty window, so every read fails instead of dereferencing it; a
// null base makes offsets count from the window's own start.
CDerReader::CDerReader(const uint8_t* data, size_t size, const uint8_t* base)
    : m_data(data), m_size(data == nullptr ? 0 : size), m_base(base == nullptr ? data : base) {}

// The child reader sees only e's content, which ReadAny already bounded by the parent's window, so
// nested reads can never step past their parent.
CDerReader CDerReader::Inside(const SDerElement& e, const uint8_t* base) {
    return CDerReader(e.content, e.length, base);
}

// Only the first failure is kept, so the reported offset is the earliest fault; at is
// window-relative and is rebased onto base. It always returns false so callers can write return
// Fail(...).
bool CDerReader::Fail(EDerError error, size_t at) {
    if (m_error == DER_OK) {
        m_error = error;
        m_errorOffset = static_cast<size_t>(m_data + at - m_base);
    }
    return false;
}

bool CDerReader::ReadAny(SDerElement* out) {
    if (m_error != DER_OK) return false;
    const size_t start = m_pos;
    const size_t left = m_size - m_pos;
    // Two bytes is the smallest header: nothing left means the element is missing, one byte means
    // it is cut off.
    if (left < 2) return Fail(left == 0 ? DER_UNEXPECTED : DER_TRUNCATED, start);
    const uint8_t tag = m_data[start];
    // Low five bits all set is the multi-byte tag number form.
    if ((tag & 0x1F) == 0x1F) return Fail(DER_BAD_TAG, start);
    const uint8_t first = m_data[start + 1];
    size_t header = 2;
    size_t length = first;
    if (first & 0x80) {
        const size_t n = first & 0x7F;
        // 0x80 is the indefinite form (not DER); more than 4 length bytes cannot fit anyway.
        if (n == 0 || n > 4) return Fail(DER_BAD_LENGTH, start + 1);
        if (left - 2 < n) return Fail(DER_TRUNCATED, start + 1);
        if (m_data[start + 2] == 0) return Fail(DER_BAD_LENGTH, start + 1);  // leading zero byte
        length = 0;
        // Example: length bytes 82 01 00 give n = 2, length 0x100 = 256 and header 4.
        for (size_t i = 0; i < n; ++i) length = (length << 8) | m_data[start + 2 + i];
        if (length < 0x80) return Fail(DER_BAD_LENGTH, start + 1);  // short form was required
        header = 2 + n;
    }
    // Compared against left - header rather than adding to start, so a huge declared length cannot
    // wrap around.
    if (length > left - header) return Fail(DER_TRUNCATED, start);
    out->tag = tag;
    out->header = m_data + start;
    out->content = m_data + start + header;
    out->headerLength = header;
    out->length = length;
    m_pos = start + header + length;
    return true;
}

bool CDerReader::Read(uint8_t tag, SDerElement* out) {
    if (m_error != DER_OK) return false;
    if (AtEnd() || m_data[m_pos] != tag) return Fail(DER_UNEXPECTED, m_pos);
    return ReadAny(out);
}

bool CDerReader::ReadOptional(uint8_t tag, SDerElement* out, bool* present) {
    *present = false;
    if (m_error != DER_OK) return false;
    // A different tag or the end is not an error: the position stays put and true comes back with
    // *present false.
    if (AtEnd() || m_data[m_pos] != tag) return true;
    *present = true;
    return ReadAny(out);
}

bool CDerReader::ExpectEnd() {
    if (m_error != DER_OK) return false;
    if (!AtEnd()) return Fail(DER_TRAILING, m_pos);
    return true;
}

}  // namespace nimbrel::x509
