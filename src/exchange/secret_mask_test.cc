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
      // The line's own separators: a space the line did not hold could
      // complete a secret that ends in one.
      {"a tab after the first word", "x-apikey: a\tb\r\n", "x-apikey: a\t********\r\n"},
      {"blanks after the first word", "Authorization: Basic \t  dTpwdw==\r\n",
       "Authorization: Basic \t  ********\r\n"},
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
      // libcurl takes these raw in a password and prints them so.
      {"a password holding <", "Redirected to: http://user:PW<SECRET@127.0.0.1:9/next\n",
       "Redirected to: http://user:********@127.0.0.1:9/next\n"},
      {"a password holding >", "Redirect to another host refused: http://u:a>b@h/x\n",
       "Redirect to another host refused: http://u:********@h/x\n"},
      {"a password holding \"", "Location: http://u:a\"b@h/x\r\n",
       "Location: http://u:********@h/x\r\n"},
      {"quoted URLs and no password", "<a href=\"http://h/x\">http://h</a> \"http://h\" <u@v>",
       "<a href=\"http://h/x\">http://h</a> \"http://h\" <u@v>"},
      {"no URL", "Connected to h (127.0.0.1) port 80\n", "Connected to h (127.0.0.1) port 80\n"},
  };
  expectMasked(none, std::begin(cases), std::end(cases));
}

TEST(SecretMaskTest, EscapedUrlPasswordsAreMasked) {
  SecretMask none;
  const MaskCase cases[] = {
      {"the callback in the form body",
       "name=x&callback=http%3Ajson%3Ahttps%3A%2F%2Fuser%3Apw%40hooks.example%2Fx&store=false",
       "name=x&callback=http%3Ajson%3Ahttps%3A%2F%2Fuser%3A********%40hooks.example%2Fx&store="
       "false"},
      {"lower-case hex, a password holding @ and :, the field last",
       "callback=https%3a%2f%2fu%3Ap%40s%3As%40h", "callback=https%3a%2f%2fu%3A********%40h"},
      {"no password", "callback=https%3A%2F%2Fuser%40h%2Fx", "callback=https%3A%2F%2Fuser%40h%2Fx"},
      {"@ only in the path", "c=https%3A%2F%2Fh%3A80%2Fp%40x&d=1",
       "c=https%3A%2F%2Fh%3A80%2Fp%40x&d=1"},
      {"@ in the next field", "c=https%3A%2F%2Fh%3A80&d=a%40b", "c=https%3A%2F%2Fh%3A80&d=a%40b"},
  };
  expectMasked(none, std::begin(cases), std::end(cases));
}

// A server that sends a secret back in a URL spells it as a URL holds it.
TEST(SecretMaskTest, EncodedSpellingsAreMasked) {
  SecretMask mask = makeSecretMask("KEY", "Hx7p+q/r=s");
  const MaskCase cases[] = {
      {"fully encoded", "Location: /x?c=%48%78%37%70%2B%71%2F%72%3D%73\r\n",
       "Location: /x?c=********\r\n"},
      {"partly encoded", "Redirected to: http://h/x?c=Hx7p%2Bq%2Fr%3Ds&d=1\n",
       "Redirected to: http://h/x?c=********&d=1\n"},
      {"lower-case hex, mixed with upper", "/x?c=Hx7p%2bq%2Fr%3ds", "/x?c=********"},
      {"the whole value, the space as +", "X-Echo: KEY+Hx7p%2Bq%2Fr%3Ds\r\n",
       "X-Echo: KEY+********\r\n"},
      {"a near miss: the last byte short", "/x?c=Hx7p%2Bq%2Fr%3D", "/x?c=Hx7p%2Bq%2Fr%3D"},
      {"a near miss: a space is no +", "/x?c=Hx7p q/r=s", "/x?c=Hx7p q/r=s"},
      {"a near miss: encoded twice", "/x?c=Hx7p%252Bq%2Fr%3Ds", "/x?c=Hx7p%252Bq%2Fr%3Ds"},
  };
  expectMasked(mask, std::begin(cases), std::end(cases));

  SecretMask shortOne = makeSecretMask("KEY", "c/d");
  const MaskCase shortCases[] = {
      {"KEY+CREDENTIAL", "/x?v=KEY+c%2Fd", "/x?v=KEY+********"},
      {"KEY%20CREDENTIAL", "/x?v=KEY%20c%2fd", "/x?v=KEY%20********"},
      {"the key encoded too", "/x?v=%4B%45Y%20c/d", "/x?v=%4B%45Y%20********"},
      {"a near miss: another credential", "/x?v=KEY+c%2Fe", "/x?v=KEY+c%2Fe"},
      {"a short credential alone is an ordinary word", "/x?v=c%2Fd", "/x?v=c%2Fd"},
  };
  expectMasked(shortOne, std::begin(shortCases), std::end(shortCases));

  // A '%' of the secret is itself or "%25"; an escape in the secret is
  // three bytes, not the one it would stand for.
  SecretMask percent = makeSecretMask("K", "%41bc-defg");
  const MaskCase percentCases[] = {
      {"as it is", "c=%41bc-defg", "c=********"},
      {"its % encoded", "c=%2541bc-defg", "c=********"},
      {"its % encoded, then all of it", "c=%25%34%31%62c-defg", "c=********"},
      {"what its escape would stand for", "c=Abc-defg", "c=Abc-defg"},
  };
  expectMasked(percent, std::begin(percentCases), std::end(percentCases));

  SecretMask proxy = makeSecretMask("K", "", {"http://u:p@ss word@h:3128"});
  const MaskCase proxyCases[] = {
      {"a proxy value", "p=http%3A%2F%2Fu%3Ap%40ss+word%40h%3A3128&q=1",
       "p=http%3A%2F%2Fu%3A********%40h%3A3128&q=1"},
      {"its user information", "p=u%3Ap%40ss%20word%40h", "p=u%3A********%40h"},
  };
  expectMasked(proxy, std::begin(proxyCases), std::end(proxyCases));
}

// The secrets of the run's URLs, a token written as the user among them,
// hidden alone once long enough, as written and as their escapes read.
TEST(SecretMaskTest, TheRunsUrlSecretsAreMaskedAlone) {
  SecretMask mask = makeSecretMask("K", "", {}, {"ToKeNuser123", "pw", "Hp%34ss-long"});
  const MaskCase cases[] = {
      {"libcurl's Basic line", "* Server auth using Basic with user 'ToKeNuser123'\n",
       "* Server auth using Basic with user '********'\n"},
      {"a redirect line", "Redirected to: http://ToKeNuser123@127.0.0.1:9/b\n",
       "Redirected to: http://********@127.0.0.1:9/b\n"},
      {"escaped in the body line", "callback=%2F%2Fhook%3AHp%2534ss-long%40h",
       "callback=%2F%2Fhook%3A********%40h"},
      {"as its escape reads", "hook:Hp4ss-long@h", "hook:********@h"},
      {"a short one is an ordinary word", "* pw\n", "* pw\n"},
  };
  expectMasked(mask, std::begin(cases), std::end(cases));
}

// `line` with each "{}" replaced by `value`.
std::string fill(std::string line, const std::string& value) {
  for (size_t at = line.find("{}"); at != std::string::npos;
       at = line.find("{}", at + value.size()))
    line.replace(at, 2, value);
  return line;
}

// A proxy value in any form libcurl takes: the password runs from the
// first ":" of the user information to the last "@".
TEST(SecretMaskTest, ProxyPasswordsAreMaskedInEveryForm) {
  struct ProxyCase {
    std::string value;
    std::string shown;
  } cases[] = {
      {"u:pw@127.0.0.1:3128", "u:********@127.0.0.1:3128"},
      {"http://u:pa/ss@127.0.0.1:3128", "http://u:********@127.0.0.1:3128"},
      {"http://u:pa#ss@h:3128", "http://u:********@h:3128"},
      {"u:p?w@h:3128", "u:********@h:3128"},
      {"http://u:pa ss@h:3128", "http://u:********@h:3128"},
      {"socks5h://u:p@w@h:1080", "socks5h://u:********@h:1080"},
      {"u:a://b@h:3128", "u:********@h:3128"},  // "u:a" is no scheme
      {"http://u@h:3128", "http://u@h:3128"},
      {"http://h:3128", "http://h:3128"},
  };
  for (const ProxyCase& c : cases) {
    SecretMask mask = makeSecretMask("K", "", {c.value});
    for (const char* line : {"Uses proxy env variable http_proxy == '{}'\n",
                             "Unsupported proxy syntax in '{}'\n", "{} and {}\n"})
      EXPECT_EQ(fill(line, c.shown), maskSecrets(fill(line, c.value), mask)) << c.value;
  }
  // Seen apart from its value, as in a URL libcurl wrote itself.
  SecretMask mask = makeSecretMask("K", "", {"u:pa/ss@h:3128"});
  EXPECT_EQ("http://u:********@h:3128/", maskSecrets("http://u:pa/ss@h:3128/", mask));

  // A user with no password is a token once long enough: in the value,
  // and as libcurl names the user, its escapes read back.
  struct UserCase {
    std::string value;
    std::string shown;
    std::string user;  // as libcurl names it
  } users[] = {
      {"http://PrxUserToken1@h:3128", "http://********@h:3128", "PrxUserToken1"},
      {"PrxUserToken1@h:3128", "********@h:3128", "PrxUserToken1"},
      {"http://Prx%55ser%54oken1@h:3128", "http://********@h:3128", "PrxUserToken1"},
      {"socks5h://to@ken@h:1080", "socks5h://to@ken@h:1080", "to@ken"},  // an ordinary word
  };
  for (const UserCase& c : users) {
    SecretMask userMask = makeSecretMask("K", "", {c.value});
    std::string line = "Uses proxy env variable http_proxy == '" + c.value + "'\n";
    EXPECT_EQ("Uses proxy env variable http_proxy == '" + c.shown + "'\n",
              maskSecrets(line, userMask));
    std::string named = "Proxy auth using Basic with user '" + c.user + "'\n";
    bool hidden = c.user.size() >= kMinMaskedCredential;
    EXPECT_EQ(hidden ? "Proxy auth using Basic with user '********'\n" : named,
              maskSecrets(named, userMask))
        << c.value;
  }
}

// libcurl cuts a long line short, before the "@": from the password's
// first byte, the rest of the line is hidden.
TEST(SecretMaskTest, ProxyPasswordCutShortIsMaskedToTheLineEnd) {
  struct Case {
    const char* value;
    const char* line;
    const char* shown;
  } cases[] = {
      {"http://u:secret@h:3128", "proxy == 'http://u:secr\nnext",
       "proxy == 'http://u:********\nnext"},
      {"u:secret@h:3128", "proxy == 'u:secr\r\n", "proxy == 'u:********\r\n"},
      {"u:s@cret@h:3128", "proxy == 'u:s@cr", "proxy == 'u:********"},  // an "@" of its own
      {"u:secret@h:3128", "u:s and u:s", "u:********"},
      {"u:secret@h:3128", "u: s", "u: s"},  // no first byte of the password
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.shown, maskSecrets(c.line, makeSecretMask("K", "", {c.value}))) << c.line;
}

TEST(SecretMaskTest, MaskDoesNotTellTheCredentialsLength) {
  SecretMask shortOne = makeSecretMask("K", "c");
  SecretMask longOne = makeSecretMask("K", "long-secret");
  EXPECT_EQ(maskSecrets("X-ApiKey: K c\r\n", shortOne),
            maskSecrets("X-ApiKey: K long-secret\r\n", longOne));
}

TEST(SecretMaskTest, EmptyCredentialHasNothingToMask) {
  SecretMask mask = makeSecretMask("KEY", "");
  EXPECT_EQ("X-ApiKey: KEY \r\n", maskSecrets("X-ApiKey: KEY \r\n", mask));
}

}  // namespace
