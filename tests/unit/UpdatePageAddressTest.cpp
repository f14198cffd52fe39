#include "plugin/UpdatePageAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Every character a normalised address may contain; a % must start an upper-case escape.
::testing::AssertionResult isPlainAddress (const juce::String& address)
{
    const std::string s (address.toRawUTF8());
    for (size_t i = 0; i < s.size(); ++i)
    {
        const char c = s[i];
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string ("-._~:/?#[]@&=+,").find (c) != std::string::npos;
        if (kept)
            continue;
        const auto isUpperHex = [] (char h) { return (h >= '0' && h <= '9') || (h >= 'A' && h <= 'F'); };
        if (c == '%' && i + 2 < s.size() && isUpperHex (s[i + 1]) && isUpperHex (s[i + 2]))
        {
            i += 2;
            continue;
        }
        return ::testing::AssertionFailure() << "character " << (int) (unsigned char) c << " at " << i;
    }
    return ::testing::AssertionSuccess();
}
} // namespace

TEST (UpdatePageAddress, HttpsAddressesAreKeptOrEncoded)
{
    struct Row
    {
        std::string address;
        std::string expected;
    };
    const Row rows[] = {
        // Plain addresses pass unchanged.
        { "https://example.com/prismora", "https://example.com/prismora" },
        { "https://example.com", "https://example.com" },
        { "https://example.com:8443/a/b?x=1&y=2+3,4#part", "https://example.com:8443/a/b?x=1&y=2+3,4#part" },
        { "https://[::1]:8443/x", "https://[::1]:8443/x" },
        { "https://example.com/a~b_c.d-e/@[x]:y", "https://example.com/a~b_c.d-e/@[x]:y" },
        { "https://example.com/%41%2F", "https://example.com/%41%2F" },
        // Scheme and host in lower case, escapes in upper case; a % that starts no escape is encoded.
        { "HTTPS://Example.COM/Path", "https://example.com/Path" },
        { "https://example.com/%2f%e2", "https://example.com/%2F%E2" },
        { "https://example.com/100%", "https://example.com/100%25" },
        { "https://example.com/%4g%", "https://example.com/%254g%25" },
        // What a shell would act on arrives encoded.
        { "https://example.com/$(touch${IFS}marker)", "https://example.com/%24%28touch%24%7BIFS%7Dmarker%29" },
        { "https://example.com/`touch marker`", "https://example.com/%60touch%20marker%60" },
        { "https://example.com/\"; touch marker; \"", "https://example.com/%22%3B%20touch%20marker%3B%20%22" },
        { "https://example.com/'$(id)'", "https://example.com/%27%24%28id%29%27" },
        { "https://example.com/a|b&c>d<e", "https://example.com/a%7Cb&c%3Ed%3Ce" },
        { "https://example.com/!*", "https://example.com/%21%2A" },
        { "https://example.com/a\\b^c{d}", "https://example.com/a%5Cb%5Ec%7Bd%7D" },
        { "https://example.com/?q=a b", "https://example.com/?q=a%20b" },
        { "https://example.com#$(id)", "https://example.com#%24%28id%29" },
        { "https://example.com/caf\xc3\xa9", "https://example.com/caf%C3%A9" },
        // Not https.
        { "http://example.com/x", "" },
        { "file:///etc/passwd", "" },
        { "javascript:alert(1)", "" },
        { "data:text/html,hello", "" },
        { "ftp://example.com/x", "" },
        { "//example.com/x", "" },
        { "https:/example.com/x", "" },
        { "https:example.com", "" },
        { "xhttps://example.com/", "" },
        { " https://example.com/x", "" },
        { "", "" },
        // User information, or a host that is not a plain name or IPv6 literal.
        { "https://user@example.com/x", "" },
        { "https://user:secret@example.com/x", "" },
        { "https://example.com@evil.example/x", "" },
        { "https://example.com\\@evil.example/x", "" },
        { "https://evil.example%2F@example.com/", "" },
        { "https://ex%41mple.com/", "" },
        { "https://exa mple.com/", "" },
        { "https://exa$(id).com/", "" },
        { "https://example.com;id/", "" },
        { "https://-example.com/", "" },
        { "https://", "" },
        { "https:///path", "" },
        { "https://example.com:/x", "" },
        { "https://example.com:123456/x", "" },
        { "https://example.com:80a/x", "" },
        { "https://[::1/x", "" },
        { "https://[]/x", "" },
        { "https://[::g]/x", "" },
        { "https://caf\xc3\xa9.example/", "" },
        // Control characters anywhere.
        { "https://example.com/x\n", "" },
        { "https://example.com/a\tb", "" },
        { "https://example.com/\x01", "" },
        { "https://example.com/\x7f", "" },
        { "https://exa\rmple.com/", "" },
        // Too long once encoded.
        { "https://example.com/" + std::string (3000, '$'), "" },
        { "https://example.com/" + std::string ((size_t) UpdatePageAddress::kMaxLength - 19, 'a'), "" },
        { "https://example.com/" + std::string ((size_t) UpdatePageAddress::kMaxLength - 20, 'a'),
          "https://example.com/" + std::string ((size_t) UpdatePageAddress::kMaxLength - 20, 'a') },
    };

    for (const auto& row : rows)
    {
        const auto input = juce::String::fromUTF8 (row.address.data(), (int) row.address.size());
        const auto label = row.address.substr (0, 80);
        const auto result = UpdatePageAddress::normalise (input);

        EXPECT_EQ (result, juce::String::fromUTF8 (row.expected.data(), (int) row.expected.size())) << label;
        EXPECT_EQ (UpdatePageAddress::isOpenable (input), !row.expected.empty()) << label;
        EXPECT_TRUE (isPlainAddress (result)) << label;
        EXPECT_EQ (UpdatePageAddress::normalise (result), result) << label; // a second pass changes nothing
    }
}
