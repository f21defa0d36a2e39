/*
 * Checks which host is taken out of a URL, by comparing url_host with tables of expected results.
 * An empty expected host stands for no result, since value_or turns an empty optional into "". The
 * first test also checks url_host_or_url, which falls back to the URL text exactly as it was
 * given.
 */
#include <gtest/gtest.h>

#include "records/url_host.h"

using ormalux::records::url_host;
using ormalux::records::url_host_or_url;

// Expected hosts are those a browser's URL parser gives (WHATWG); "" marks a
// URL without a usable host, for which the source host is the URL itself.
TEST(UrlHostRecords, HostsAsBrowsersWriteThem) {
    struct Case {
        const char* url;
        const char* host;
    };
    const Case cases[] = {
        {"https://Example.COM:8443/x", "example.com"},
        {"example.com/path", ""},
        {"mailto:a@b.com", ""},
        {"localhost:8080", ""},
        {"http://[::1]:80/", "[::1]"},
        {"http://[2001:db8:0:0:1:0:0:1]/", "[2001:db8::1:0:0:1]"},
        {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
        {"http://[::ffff:1.2.3.4]/", "[::ffff:102:304]"},
        {"http://0x7f.1/", "127.0.0.1"},
        {"http://1.2.3/", "1.2.0.3"},
        {"http://192.168.0.257/", ""},
        {"http://09.1/", ""},
        {"http://bücher.de/", "xn--bcher-kva.de"},
        {"http://xn--bcher-kva.de/", "xn--bcher-kva.de"},
        {"https:example.org", "example.org"},
        {"http://user:pw@Host.Test/", "host.test"},
        {"http://@host/", "host"},
        {"http://a@/", ""},
        {"http://a b/", ""},
        {"http://%41.com/", "a.com"},
        {"ftp://%zz.com/", ""},
        {"foo://Host/x", "Host"},
        {"http://host:99999/", ""},
        {"http://:80/", ""},
        {"http://h:/p", "h"},
        {"file:///etc/x", ""},
        {"file://server/share", "server"},
        {"http://EXAMPLE.com./", "example.com."},
        {"  http://a.b\t.c/  ", "a.b.c"},
        {"wss://X.y", "x.y"},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto host = url_host(c.url);
        EXPECT_EQ(host.value_or(""), c.host) << c.url;
        // The test on the first character is false for "", and then the untouched URL is expected,
        // without trimming or lower-casing.
        EXPECT_EQ(url_host_or_url(c.url), *c.host ? std::string(c.host) : std::string(c.url)) << c.url;
    }
}

// Rarer forms: IPv4 numbers in every radix and width, IPv6 compression,
// mapping of full-width dots and sharp s, bad punycode, credentials, slashes.
TEST(UrlHostRecords, RarerFormsAsBrowsersWriteThem) {
    // The char8_t literals are UTF-8 whatever character set the compiler uses for plain strings,
    // which the non-ASCII hosts depend on.
    struct Case {
        const char8_t* url;
        const char8_t* host;
    };
    // A host whose last label is a number must be a valid IPv4 address, so 1.2.3.4.5 fails while
    // 1.2.3.4.5.com is a name. 4294967295 is 2^32 - 1 and fits, 0x100000000 is 2^32 and does not.
    // A single zero group is written as 0, not as "::". The last @ before the path ends the
    // credentials, so a:b@c:1@d gives d.
    const Case cases[] = {
        {u8"http://[::1", u8""},
        {u8"http://a%00b/", u8""},
        {u8"http://0x100000000/", u8""},
        {u8"http://4294967295/", u8"255.255.255.255"},
        {u8"http://1.2.3.4.5/", u8""},
        {u8"http://[::1.2.3.4]/", u8"[::102:304]"},
        {u8"http://ß.de/", u8"xn--zca.de"},
        {u8"http://a..b/", u8"a..b"},
        {u8"HTTP://X", u8"x"},
        {u8"http://-a-.com/", u8"-a-.com"},
        {u8"http://xn--a.com/", u8""},
        {u8"http://日本。jp/", u8"xn--wgv71a.jp"},
        {u8"http://1.2.3.4.5.com/", u8"1.2.3.4.5.com"},
        {u8"http://0x/", u8"0.0.0.0"},
        {u8"http://a.0x/", u8""},
        {u8"http://%F0%9F%98%80.com/", u8"xn--e28h.com"},
        {u8"http://x/y@z", u8"x"},
        {u8"http://a:b@c:1@d/", u8"d"},
        {u8"ws:///x", u8"x"},
        {u8"https://.example/", u8".example"},
        {u8"http://ab--cd.com/", u8"ab--cd.com"},
        {u8"http://a\\b/", u8"a"},
        {u8"http://[0:0:0:0:0:0:0:0]/", u8"[::]"},
        {u8"http://[1::]/", u8"[1::]"},
        {u8"http://[1:2:3:4:5:6:7::]/", u8"[1:2:3:4:5:6:7:0]"},
        {u8"http://[::1:2:3:4:5:6:7]/", u8"[0:1:2:3:4:5:6:7]"},
        {u8"http://1.08/", u8""},
        {u8"http://255.255.255.255./", u8"255.255.255.255"},
        {u8"foo://%zz/", u8"%zz"},
        {u8"foo://a b/", u8""},
    };
    for (const auto& c : cases) {
        std::string url(reinterpret_cast<const char*>(c.url));
        EXPECT_EQ(url_host(url).value_or(""), reinterpret_cast<const char*>(c.host)) << url;
    }
    // The length is given because a string built from the bare literal would stop at the NUL. The
    // ten bytes put the NUL inside the host, where it is not allowed.
    EXPECT_FALSE(url_host(std::string("http://\0x/", 10)));
}
