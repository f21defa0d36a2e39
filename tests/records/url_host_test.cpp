#include <gtest/gtest.h>

#include "records/url_host.h"

using ormalux::records::url_host;
using ormalux::records::url_host_or_url;

// Expected hosts are those a browser's URL parser gives (WHATWG); "" marks a
// URL without a usable host, for which the source host is the URL itself.
TEST(UrlHostRecords, HostsAsBrowsersWriteThem) {
    struct Case { const char* url; const char* host; };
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
        EXPECT_EQ(url_host_or_url(c.url), *c.host ? std::string(c.host) : std::string(c.url)) << c.url;
    }
}
