// SPDX-License-Identifier: MIT
#include "cli/hidden_arguments.h"

#include "request_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The text with `span` shown as '*'s, as the process list shows it.
std::string hidden(const std::string& text, TextSpan span) {
  std::string shown = text;
  shown.replace(span.begin, span.length, std::string(span.length, '*'));
  return shown;
}

TEST(HiddenArgumentsTest, UserInformationAndItsPassword) {
  struct Case {
    const char* url;
    const char* withoutUserInformation;
    const char* withoutPassword;
  } cases[] = {
      {"https://u:pw@host/p", "https://****@host/p", "https://u:**@host/p"},
      {"http://u:pw@127.0.0.1:8080", "http://****@127.0.0.1:8080", "http://u:**@127.0.0.1:8080"},
      // The first colon ends the user.
      {"https://user:p:w@h", "https://********@h", "https://user:***@h"},
      {"https://u:p@w@h/x", "https://*****@h/x", "https://u:***@h/x"},     // up to the last "@"
      {"u:pw@host/platform", "****@host/platform", "u:**@host/platform"},  // no scheme
      {"svn+ssh://u:pw@h", "svn+ssh://****@h", "svn+ssh://u:**@h"},
      // Past the authority.
      {"https://host/x?mail=a:b@c", "https://host/x?mail=a:b@c", "https://host/x?mail=a:b@c"},
      {"https://host#u:pw@h", "https://host#u:pw@h", "https://host#u:pw@h"},
      {"https://host:443/p", "https://host:443/p", "https://host:443/p"},
      // A token as the user.
      {"https://TOKEN@host/platform", "https://*****@host/platform", "https://TOKEN@host/platform"},
      {"TOKEN@host", "*****@host", "TOKEN@host"},
      // As many slashes as libcurl takes.
      {"https:/u:pw@h", "https:/****@h", "https:/u:**@h"},
      {"https:///u:pw@h", "https:///****@h", "https:///u:**@h"},
      {"https:u:pw@h", "**********@h", "https:****@h"},  // no slash: no scheme
      {"https://u:@host", "https://**@host", "https://u:@host"},
      {"https://:pw@host", "https://***@host", "https://:**@host"},
      {"https://@host", "https://@host", "https://@host"},
      {"", "", ""},
      {"u:pw", "u:pw", "u:pw"},  // no "@": a host and port
      // No scheme: "//" starts the authority, one slash a path.
      {"//u:pw@h/x", "//****@h/x", "//u:**@h/x"},
      {"/p:q@h", "/p:q@h", "/p:q@h"},
      // Blanks before a URL hide nothing of it.
      {" \thttps://u:pw@h", " \thttps://****@h", " \thttps://u:**@h"},
      {" //u:pw@h", " //****@h", " //u:**@h"},
      {"\r\nhttps://u:pw@h", "\r\nhttps://****@h", "\r\nhttps://u:**@h"},
      {"\v\fu:pw@h", "\v\f****@h", "\v\fu:**@h"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.withoutUserInformation, hidden(c.url, urlUserInformation(c.url))) << c.url;
    EXPECT_EQ(c.withoutPassword, hidden(c.url, urlPassword(c.url))) << c.url;
  }
}

TEST(HiddenArgumentsTest, ThePasswordOfTheCallbackUrl) {
  struct Case {
    const char* value;
    const char* shown;
  } cases[] = {
      {"http:json:https://user:pw@hooks.example/x", "http:json:https://user:**@hooks.example/x"},
      {"https://user:pw@hooks.example/x", "https://user:**@hooks.example/x"},
      {"http:json:https://user@hooks.example/x", "http:json:https://user@hooks.example/x"},
      {"http:json:https://hooks.example/x?a=b:c@d", "http:json:https://hooks.example/x?a=b:c@d"},
      // No "://": all from the first ":" to the "@" may be the password.
      {"http:json:user:pw@hooks.example/x", "http:************@hooks.example/x"},
      {"http:json:x", "http:json:x"},
      {"", ""},
      {"//user:pw@hooks.example/x", "//user:**@hooks.example/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, hidden(c.value, callbackPassword(c.value)));
}

TEST(HiddenArgumentsTest, TheUserInformationOfTheCallbackUrl) {
  struct Case {
    const char* value;
    const char* shown;
  } cases[] = {
      {"http:json:https://user:pw@hooks.example/x", "http:json:https://*******@hooks.example/x"},
      {"http:json:https://TOKEN@hooks.example/x", "http:json:https://*****@hooks.example/x"},
      {"http:json:https://hooks.example/x?a=b:c@d", "http:json:https://hooks.example/x?a=b:c@d"},
      {"http:json:user:pw@hooks.example/x", "*****************@hooks.example/x"},
      {"//user:pw@hooks.example/x", "//*******@hooks.example/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, hidden(c.value, callbackUserInformation(c.value)));
}

// The arguments as the process list shows them once hidden, whatever the
// parse makes of them, in each form.
TEST(HiddenArgumentsTest, EverySecretOfTheArgumentVector) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  } cases[] = {
      // Where the parse would take them.
      {{"--server", "https://u:pw@h", "--apiKey", "KEY", "--apiCredential", "SECRET"},
       {"--server", "https://****@h", "--apiKey", "KEY", "--apiCredential", "******"}},
      {{"--apiCredential", "@file", "--callback", "http:json:https://hook:pw@h/x"},
       {"--apiCredential", "@file", "--callback", "http:json:https://*******@h/x"}},
      // Past a typo, --help or an unknown option, where it stops.
      {{"--apikey", "KEY", "--apiCredential", "SECRET"},
       {"--apikey", "KEY", "--apiCredential", "******"}},
      {{"--help", "--server", "//TOKEN@h"}, {"--help", "--server", "//*****@h"}},
      {{"--lookupInfos", "a", "--apiCredential", "SECRET"},
       {"--lookupInfos", "a", "--apiCredential", "******"}},
      // A value that the parse takes as another option's value, or that
      // is itself an option's name, hides what follows it all the same.
      {{"--submitHashes", "--apiCredential", "SECRET"},
       {"--submitHashes", "--apiCredential", "******"}},
      {{"--apiCredential", "--apiCredential", "SECRET"},
       {"--apiCredential", "***************", "******"}},
      // Attached values, the API key's too.
      {{"--apiCredential=SECRET", "--apiKey=KEY", "--apiKey=@file", "--server=u:pw@h"},
       {"--apiCredential=******", "--apiKey=***", "--apiKey=@file", "--server=****@h"}},
      {{"--callback=https://hook:pw@h", "--apiCredential=", "--apiCredentialX=SECRET"},
       {"--callback=https://*******@h", "--apiCredential=", "--apiCredentialX=SECRET"}},
      // Both rules at once.
      {{"--apiCredential", "--server=u:pw@h"}, {"--apiCredential", "***************"}},
      {{"--server", "--apiCredential=a:b@h"}, {"--server", "*********************"}},
      // Nothing else.
      {{"--submitFile", "u:pw@h", "--lookupInfos", "a:b@c", "--apiCredential"},
       {"--submitFile", "u:pw@h", "--lookupInfos", "a:b@c", "--apiCredential"}},
      {{"SECRET", "--apiKey", "KEY"}, {"SECRET", "--apiKey", "KEY"}},
  };
  for (const RequestForm* form : allRequestForms()) {
    for (const Case& c : cases) {
      std::vector<std::string> args = c.args;
      args.insert(args.begin(), "quorvex-cli");
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(&arg[0]);
      argv.push_back(nullptr);
      hideSecretArguments(static_cast<int>(args.size()), argv.data(), form->options);
      std::vector<std::string> shown(argv.begin() + 1, argv.end() - 1);
      EXPECT_EQ(c.shown, shown) << form->programName << " " << c.args[0];
    }
  }
}

TEST(HiddenArgumentsTest, AnUnknownOptionAsTheMessageShowsIt) {
  struct Case {
    const char* argument;
    const char* shown;
  } cases[] = {
      {"--apiCredential=SECRET", "--apiCredential=********"},
      {"--apiKey=KEY", "--apiKey=********"},
      {"--apiKey=@file", "--apiKey=@file"},
      {"--apiCredential=", "--apiCredential="},
      {"--server=https://u:pw@h/x", "--server=https://********@h/x"},
      {"--server=https://h/x", "--server=https://h/x"},
      {"--callback=http:json:https://hook:pw@h/x", "--callback=http:json:https://********@h/x"},
      {"--apiCredential", "--apiCredential"},
      {"--apiCredentials=SECRET", "--apiCredentials=SECRET"},
      {"--bogus", "--bogus"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.shown, shownArgument(c.argument, currentForm().options)) << c.argument;
}

TEST(HiddenArgumentsTest, TheSecretsOfTheRunsUrls) {
  struct Case {
    const char* server;
    const char* callback;
    std::vector<std::string> secrets;
  } cases[] = {
      {"https://u:pw@h", nullptr, {"pw"}},
      {"https://TOKEN@h", nullptr, {"TOKEN"}},
      {"https://u:@h", nullptr, {}},  // a user without a password is a name
      {"https://h/x", "http:json:https://hook:Hp4ss@hooks.example/x", {"Hp4ss"}},
      {"//T0ken@h", "//hook:pw@h/x", {"T0ken", "pw"}},
      {nullptr, nullptr, {}},
  };
  for (const RequestForm* form : allRequestForms()) {
    for (const Case& c : cases) {
      RunSettings settings;
      settings.server = c.server;
      settings.body[BodyValue::kCallback] = c.callback;
      // A value that carries no URL, however it reads, holds none of them.
      settings.apiKey = "https://KEY@h";
      settings.body[BodyValue::kLookupInfos] = "u:LOOKUP@h";
      EXPECT_EQ(c.secrets, urlSecrets(form->options, settings))
          << (c.server ? c.server : "(none)") << " " << (c.callback ? c.callback : "(none)");
    }
  }
}

}  // namespace
