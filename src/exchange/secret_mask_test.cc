// SPDX-License-Identifier: MIT
#include "exchange/secret_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MaskCase {
  const char* label;
  std::string text;
  std::string shown;
};

void expectMasked(const SecretMask& mask, const MaskCase* begin, const MaskCase* end) {
  for (const MaskCase* c = begin; c != end; ++c)
    EXPECT_EQ(c->shown, maskSecrets(c->text, mask)) << c->label;
}

TEST(SecretMaskTest, SecretsAreMaskedWhereverTheyAppear) {
  SecretMask mask = makeSecretMask("KEY", "s3cr3t");
  const std::string truncated = "h2h3 [x-apikey: KEY " + std::string(2030, 'c') + "\n";
  const MaskCase cases[] = {
      {"HTTP/1.1 request head, unchanged but for the credential",
       "POST /API/v4/register HTTP/1.1\r\nHost: h\r\nX-ApiKey: KEY s3cr3t\r\nContent-Length: "
       "3\r\n\r\n",
       "POST /API/v4/register HTTP/1.1\r\nHost: h\r\nX-ApiKey: KEY ********\r\nContent-Length: "
       "3\r\n\r\n"},
      {"HTTP/2 lower-case header", "x-apikey: KEY s3cr3t\r\n", "x-apikey: KEY ********\r\n"},
      {"HTTP/2 info line", "h2h3 [x-apikey: KEY s3cr3t]\n", "h2h3 [x-apikey: KEY ********]\n"},
      {"an info line libcurl cut short", truncated, "h2h3 [x-apikey: KEY ********\n"},
      {"an echoed X-ApiKey header of one word", "X-APIKEY:s3cr3t\r\n", "X-APIKEY:********\r\n"},
      {"echoed in an answer header", "X-Echo: KEY s3cr3tKEY s3cr3t\r\n",
       "X-Echo: KEY ********KEY ********\r\n"},
      {"a short credential alone is an ordinary word", "X-Echo: s3cr3t\r\n", "X-Echo: s3cr3t\r\n"},
      {"basic authorization", "Authorization: Basic dTpwdw==\r\nAccept: */*\r\n",
       "Authorization: Basic ********\r\nAccept: */*\r\n"},
      {"proxy authorization in any case", "proxy-AUTHORIZATION:  Digest a=\"b c\", d=e\r\n",
       "proxy-AUTHORIZATION:  Digest ********\r\n"},
      {"bracketed authorization", "h2h3 [authorization: Bearer abc.def]\n",
       "h2h3 [authorization: Bearer ********]\n"},
      {"one-word authorization", "Authorization: token123\r\n", "Authorization: ********\r\n"},
      {"no secret at all", "GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n\r\n"},
      {"authorization at the very end", "authorization:", "authorization:"},
  };
  expectMasked(mask, std::begin(cases), std::end(cases));
}

TEST(SecretMaskTest, LongCredentialIsMaskedAlone) {
  SecretMask mask = makeSecretMask("KEY", "CredSecret123");
  const MaskCase cases[] = {
      {"echoed alone", "X-Echo: CredSecret123\r\n", "X-Echo: ********\r\n"},
      {"in a cookie", "Set-Cookie: c=CredSecret123; Path=/\r\n",
       "Set-Cookie: c=********; Path=/\r\n"},
      {"twice in an info line", "* CredSecret123CredSecret123\n", "* ****************\n"},
      {"in a redirect target", "http://h/next?c=CredSecret123", "http://h/next?c=********"},
  };
  expectMasked(mask, std::begin(cases), std::end(cases));
}

TEST(SecretMaskTest, UrlPasswordsAreMasked) {
  SecretMask none;
  const MaskCase cases[] = {
      {"redirect line", "http://user:UrlPassw0rd@127.0.0.1:9/next",
       "http://user:********@127.0.0.1:9/next"},
      {"libcurl's proxy line",
       "Uses proxy env variable http_proxy == 'http://u:Pr0xyS3cret@127.0.0.1:9'\n",
       "Uses proxy env variable http_proxy == 'http://u:********@127.0.0.1:9'\n"},
      {"a password holding @ and :", "https://u:p@ss:w@h/x", "https://u:********@h/x"},
      {"two URLs on one line", "a http://a:b@h b https://c:d@i/",
       "a http://a:********@h b https://c:********@i/"},
      {"a user and no password", "http://user@h/", "http://user@h/"},
      {"an empty password", "http://user:@h/", "http://user:@h/"},
      {"@ only in the path", "http://h:80/p?x=a@b", "http://h:80/p?x=a@b"},
      {"an IPv6 host", "http://[::1]:80/x", "http://[::1]:80/x"},
      {"no URL", "Connected to h (127.0.0.1) port 80\n", "Connected to h (127.0.0.1) port 80\n"},
  };
  expectMasked(none, std::begin(cases), std::end(cases));
}

TEST(SecretMaskTest, MaskDoesNotTellTheCredentialsLength) {
  EXPECT_EQ(makeSecretMask("K", "c").shownValue, makeSecretMask("K", "long-secret").shownValue);
}

TEST(SecretMaskTest, EmptyCredentialHasNothingToMask) {
  SecretMask mask = makeSecretMask("KEY", "");
  EXPECT_EQ("X-ApiKey: KEY \r\n", maskSecrets("X-ApiKey: KEY \r\n", mask));
}

}  // namespace
