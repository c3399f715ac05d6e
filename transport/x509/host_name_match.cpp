// Host-name matching for the server-certificate check (see host_name_match.h).
#include "transport/x509/host_name_match.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "transport/x509/x509_certificate.h"

namespace {

// Lowers ASCII letters only; every other byte, including non-ASCII, is compared as it is.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Removes at most one dot, so "example.com." compares as "example.com", while "example.com.."
// keeps a dot and then fails IsDnsName's empty-label test.
std::string_view StripDot(std::string_view s) {
    if (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Letters, digits, hyphens; labels of 1..63 characters separated by single dots.
bool IsDnsName(std::string_view s) {
    // Callers strip one trailing dot first. Any leading, doubled or trailing dot leaves an empty
    // label and fails. 253 bounds the whole name.
    if (s.empty() || s.size() > 253) return false;
    size_t label = 0;
    for (char c : s) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok || ++label > 63) return false;
    }
    return label != 0;
}

// The address bytes of an IP literal, or an empty string.
std::string IpLiteral(std::string_view host) {
    // Copied because inet_pton needs a NUL-terminated string; it returns 1 on success. IPv4 yields
    // 4 bytes and IPv6 16, the same lengths iPAddress entries are held at.
    const std::string text(host);
    unsigned char buf[16];
    if (inet_pton(AF_INET, text.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 4);
    if (inet_pton(AF_INET6, text.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 16);
    return std::string();
}

}  // namespace

bool IsValidHostName(std::string_view host) {
    if (host.empty()) return false;
    if (!IpLiteral(host).empty()) return true;
    return IsDnsName(StripDot(host));
}

bool DnsNameMatches(std::string_view pattern, std::string_view host) {
    pattern = StripDot(pattern);
    host = StripDot(host);
    // Only the host must be a well-formed DNS name here; the pattern is judged by the steps below.
    if (!IsDnsName(host) || pattern.empty()) return false;
    if (pattern.size() >= 2 && pattern[0] == '*' && pattern[1] == '.') {
        const std::string_view rest = pattern.substr(2);
        // At least two labels after the wildcard, and no other wildcard.
        if (rest.find('.') == std::string_view::npos || rest.find('*') != std::string_view::npos || !IsDnsName(rest))
            return false;
        const size_t dot = host.find('.');
        if (dot == std::string_view::npos || dot == 0) return false;
        return EqualNoCase(host.substr(dot + 1), rest);
    }
    if (pattern.find('*') != std::string_view::npos) return false;  // partial wildcards never match
    return EqualNoCase(pattern, host);
}

bool CertificateMatchesHost(const CX509Certificate& certificate, std::string_view host) {
    if (!IsValidHostName(host)) return false;
    // An IP host is compared only with iPAddress entries, never with DNS names or the common name.
    const std::string ip = IpLiteral(host);
    if (!ip.empty()) {
        for (const auto& address : certificate.GetIpAddresses())
            if (address.size() == ip.size() && std::memcmp(address.data(), ip.data(), ip.size()) == 0) return true;
        return false;
    }
    if (certificate.HasSubjectAltName()) {
        for (const std::string& name : certificate.GetDnsNames())
            if (DnsNameMatches(name, host)) return true;
        return false;
    }
    // With no subjectAltName only the last common name counts; one stored as "" (not
    // representable) matches nothing.
    const auto& names = certificate.GetCommonNames();
    if (names.empty() || names.back().empty()) return false;
    return DnsNameMatches(names.back(), host);
}
