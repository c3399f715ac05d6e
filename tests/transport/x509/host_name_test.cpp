// Host-name patterns: exact names, whole-label wildcards only, case and trailing dots.
#include <gtest/gtest.h>

#include "transport/x509/host_name_match.h"

namespace {

// A wildcard matches only as the whole leftmost label and covers exactly one label:
// "*.example.com" takes "cloud.example.com" but not "a.b.example.com" or "example.com". Neither
// "*" nor "*.com" matches. Case and a trailing dot on either side are ignored, while empty inputs
// and an empty label never match.
TEST(HostName, PatternTable) {
    struct {
        const char* pattern;
        const char* host;
        bool match;
    } cases[] = {
        {"cloud.example.com", "cloud.example.com", true},
        {"Cloud.Example.COM", "cloud.example.com", true},
        {"cloud.example.com.", "cloud.example.com", true},
        {"cloud.example.com", "cloud.example.com.", true},
        {"cloud.example.com", "cloud.example.co", false},
        {"cloud.example.com", "xcloud.example.com", false},
        {"*.example.com", "cloud.example.com", true},
        {"*.example.com", "a.b.example.com", false},
        {"*.example.com", "example.com", false},
        {"*.example.com", ".example.com", false},
        {"*.com", "example.com", false},
        {"*", "localhost", false},
        {"c*.example.com", "cloud.example.com", false},
        {"*cloud.example.com", "cloud.example.com", false},
        {"cloud.*.com", "cloud.example.com", false},
        {"*.*.com", "a.b.com", false},
        {"", "cloud.example.com", false},
        {"cloud.example.com", "", false},
        {"cloud.example.com", "cloud..example.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.match, DnsNameMatches(c.pattern, c.host)) << c.pattern << " / " << c.host;
}

// IPv4 and IPv6 literals count as valid host names; a 64-character label does not.
TEST(HostName, Validity) {
    EXPECT_TRUE(IsValidHostName("cloud.example.com"));
    EXPECT_TRUE(IsValidHostName("localhost"));
    EXPECT_TRUE(IsValidHostName("192.168.1.1"));
    EXPECT_TRUE(IsValidHostName("fe80::1"));
    EXPECT_FALSE(IsValidHostName(""));
    EXPECT_FALSE(IsValidHostName("a b"));
    EXPECT_FALSE(IsValidHostName("a..b"));
    EXPECT_FALSE(IsValidHostName(std::string(64, 'a') + ".com"));
    // The explicit length keeps the embedded NUL; built from a plain C string, the name would stop
    // at "a".
    EXPECT_FALSE(IsValidHostName(std::string("a\0b", 3)));
}

}  // namespace
