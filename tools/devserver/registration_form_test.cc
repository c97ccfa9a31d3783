// SPDX-License-Identifier: MIT
#include "devserver/registration_form.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

// Runs readRegistration over a table of forms and compares each result with the expected one: the
// registration's fields, or a 400 and its exact JSON body. read() turns either result into a
// Reading that owns its strings, so it can be compared after the form is gone; took(), refused()
// and badRequest() build the expected side. The largest name that is accepted has a test of its
// own after the table.
const std::string kA(64, 'a');
const std::string kB(64, 'b');

// One digest repeated will do, since duplicates are counted like any others. For 100001 digests
// the list is 6500064 bytes: 64 for each, and 100000 commas.
std::string digests(size_t count) {
  std::string list;
  for (size_t i = 0; i < count; ++i) list += (i == 0 ? "" : ",") + kA;
  return list;
}

// What a register form reads as: the refusal's status and body, or the
// registration's fields (its lists joined by '|').
struct Reading {
  int status = 200;
  std::string body;
  std::string hashes, lookupInfos, name, callback;
};

// The '|' differs from the form's comma, so a list that was never split shows. An empty item
// leaves its separator: "x" and "" give "x|".
std::string joined(const std::vector<std::string_view>& items) {
  std::string all;
  for (size_t i = 0; i < items.size(); ++i) all += (i == 0 ? "" : "|") + std::string(items[i]);
  return all;
}

// Taken by value because readRegistration lowercases the digests in place, while the table's forms
// are const. The copy also holds the bytes the views point into, so they are copied to strings
// before it returns.
Reading read(Form form) {
  std::variant<RegistrationRequest, HttpAnswer> result = readRegistration(form);
  if (const HttpAnswer* refused = std::get_if<HttpAnswer>(&result))
    return {refused->status, refused->body, "", "", "", ""};
  const RegistrationRequest& request = std::get<RegistrationRequest>(result);
  // The views must point into the form, which outlives the request.
  for (std::string_view hash : request.hashes) {
    // A digest that points outside the field would mean the reader had made its own copy, whose
    // lifetime the form does not cover.
    const std::string& field = form.at("hashes");
    EXPECT_TRUE(hash.data() >= field.data() && hash.data() < field.data() + field.size());
  }
  return {200,
          "",
          joined(request.hashes),
          joined(request.lookupInfos),
          std::string(request.name),
          std::string(request.callback)};
}

// `message` goes in unescaped, so it must hold nothing JSON would escape; `more` is raw JSON that
// starts with its own comma.
std::string badRequest(const std::string& message, const std::string& more = "") {
  return "{\"error\":\"bad request\",\"message\":\"" + message + "\"" + more + "}";
}

Reading took(std::string hashes, std::string lookupInfos, std::string name, std::string callback) {
  return {200, "", std::move(hashes), std::move(lookupInfos), std::move(name), std::move(callback)};
}

Reading refused(std::string body) { return {400, std::move(body), "", "", "", ""}; }

struct Case {
  const char* what;
  Form form;
  Reading expected;
};

// Expectations rather than assertions, so that one wrong field does not hide the others of the
// same case.
void expectReading(const Case& c) {
  Reading got = read(c.form);
  EXPECT_EQ(c.expected.status, got.status) << c.what;
  EXPECT_EQ(c.expected.body, got.body) << c.what;
  EXPECT_EQ(c.expected.hashes, got.hashes) << c.what;
  EXPECT_EQ(c.expected.lookupInfos, got.lookupInfos) << c.what;
  EXPECT_EQ(c.expected.name, got.name) << c.what;
  EXPECT_EQ(c.expected.callback, got.callback) << c.what;
}

TEST(RegistrationFormTest, AFormReadsAsItsRegistrationOrItsRefusal) {
  const std::string upper(64, 'A');
  // 33554433 bytes: within the bound when stored once, but 67108866 when stored beside two
  // digests, just over the 67108864 allowed.
  const std::string longName(kMaxRepeatedBytes / 2 + 1, 'n');
  // A trailing comma makes one more, empty item: "x," is two lookup identifiers, but after a
  // digest it is a bad item. Surplus identifiers are reported as "more", not as 3, because
  // counting stops at the first one too many. The callback with a NUL is built with its length,
  // 10, as the literal would otherwise be cut at the NUL.
  const Case cases[] = {
      {"one digest, nothing else", {{"hashes", kA}}, took(kA, "", "", "")},
      {"digests lowercased", {{"hashes", upper + "," + kB}}, took(kA + "|" + kB, "", "", "")},
      {"the current form",
       {{"hashes", kA + "," + kB}, {"lookupInfos", "x,"}, {"name", "n"}, {"callback", "http://c"}},
       took(kA + "|" + kB, "x|", "n", "http://c")},
      {"the earlier form's callbackURL",
       {{"hashes", kA}, {"callbackURL", "http://old"}},
       took(kA, "", "", "http://old")},
      {"callback wins over callbackURL",
       {{"hashes", kA}, {"callback", "http://new"}, {"callbackURL", "http://old"}},
       took(kA, "", "", "http://new")},
      {"no digests", {{"name", "n"}}, refused(badRequest("no hashes given"))},
      {"empty digests", {{"hashes", ""}}, refused(badRequest("no hashes given"))},
      {"a digest too short",
       {{"hashes", kA + ",abc"}},
       refused(badRequest("not a 64-character hex digest", ",\"item\":\"abc\""))},
      {"an empty item",
       {{"hashes", kA + ","}},
       refused(badRequest("not a 64-character hex digest", ",\"item\":\"(empty)\""))},
      {"a long bad item shown cut",
       {{"hashes", std::string(200, 'z')}},
       refused(badRequest("not a 64-character hex digest",
                          ",\"item\":\"" + std::string(100, 'z') + "\""))},
      {"too many digests",
       {{"hashes", digests(kMaxDigestsPerRequest + 1)}},
       refused(badRequest("more than 100000 digests in hashes"))},
      {"fewer lookup identifiers",
       {{"hashes", kA + "," + kB}, {"lookupInfos", "x"}},
       refused(badRequest("1 lookup identifiers for 2 digests"))},
      {"more lookup identifiers",
       {{"hashes", kA}, {"lookupInfos", "x,y,z"}},
       refused(badRequest("more lookup identifiers for 1 digests"))},
      {"a callback at the bound",
       {{"hashes", kA}, {"callback", std::string(kMaxCallbackUrl, 'c')}},
       took(kA, "", "", std::string(kMaxCallbackUrl, 'c'))},
      {"a callback over the bound",
       {{"hashes", kA}, {"callback", std::string(kMaxCallbackUrl + 1, 'c')}},
       refused(badRequest("the callback URL is over 8192 bytes"))},
      {"a callbackURL over the bound",
       {{"hashes", kA}, {"callbackURL", std::string(kMaxCallbackUrl + 1, 'c')}},
       refused(badRequest("the callback URL is over 8192 bytes"))},
      {"a NUL in the callback",
       {{"hashes", kA}, {"callback", std::string("http://a\0b", 10)}},
       refused(badRequest("the callback URL holds a NUL (%00)"))},
      {"a name stored twice over the bound",
       {{"hashes", kA + "," + kA}, {"name", longName}},
       refused(badRequest("the name and callback, stored beside each digest, would take over "
                          "67108864 bytes"))},
  };
  for (const Case& c : cases) expectReading(c);
}

TEST(RegistrationFormTest, ANameStoredOnceMayTakeTheWholeBound) {
  // One digest times 67108864 bytes equals the bound, and only a larger product is refused. The
  // form is a named variable because readRegistration takes a non-const reference.
  Form form{{"hashes", kA}, {"name", std::string(kMaxRepeatedBytes, 'n')}};
  EXPECT_TRUE(std::holds_alternative<RegistrationRequest>(readRegistration(form)));
}

}  // namespace
