// Matching the server's host name against a certificate's names.
//
// The rules: the subjectAltName dNSName entries are the names; the subject's common name
// counts only when the certificate has no subjectAltName at all (then its last common
// name). Comparison ignores ASCII case and one trailing dot. A wildcard is accepted only
// as the whole leftmost label ("*.example.com"), matches exactly one non-empty label,
// and needs at least two labels after it. A host given as an IP address literal
// matches only iPAddress entries, byte for byte.
#pragma once

#include <string_view>

class CX509Certificate;

// True when host is a syntactically valid host name or IP literal.
[[nodiscard]] bool IsValidHostName(std::string_view host);

// True when the certificate's names cover host.
[[nodiscard]] bool CertificateMatchesHost(const CX509Certificate& certificate, std::string_view host);

// One DNS name pattern against one host name (both ASCII), by the rules above.
[[nodiscard]] bool DnsNameMatches(std::string_view pattern, std::string_view host);
