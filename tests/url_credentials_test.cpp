#include "installer/base/log.h"
#include "installer/base/url_credentials.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct MaskCase {
    friend void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.text; }
    std::string text;
    std::string masked;
};

class MaskUrlCredentials : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskUrlCredentials, HidesTheUserAndPasswordOnly)
{
    EXPECT_EQ(mask_url_credentials(GetParam().text), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaskUrlCredentials,
    ::testing::Values(
        MaskCase{"Using the proxy http://user:secret@proxy.lan:3128/", "Using the proxy http://***@proxy.lan:3128/"},
        MaskCase{"socks5h://alice@10.0.0.1:1080", "socks5h://***@10.0.0.1:1080"},
        MaskCase{"http://u:p@ss@h:8080 and https://v:q@k/x", "http://***@h:8080 and https://***@k/x"},
        MaskCase{"'http://u:p@h'", "'http://***@h'"},
        MaskCase{"https://host/path@not-a-user", "https://host/path@not-a-user"},
        MaskCase{"https://host:8443/files/a.jar", "https://host:8443/files/a.jar"},
        MaskCase{"mailto:someone@example.org", "mailto:someone@example.org"},
        MaskCase{"://user@host", "://user@host"},
        MaskCase{"no address at all", "no address at all"},
        MaskCase{"", ""}));

TEST(DebugPrint, MasksCredentialsInTheLog)
{
    test::LogCapture capture;
    debug_print("Proxy for dist.example: http://player:hunter2@proxy:3128");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Proxy for dist.example: http://***@proxy:3128"});
}

}  // namespace
}  // namespace velmora
