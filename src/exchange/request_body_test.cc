// SPDX-License-Identifier: MIT
#include "exchange/request_body.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exchange/curl_resources.h"
#include "request_form.h"

namespace {

const RequestForm* const kForms[] = {&currentForm(), &legacyForm()};

TEST(EscapedDigestListTest, ItemsEscapedCommasKept) {
  struct Case {
    const char* list;
    const char* sent;
  } cases[] = {
      {"ab,cd", "ab,cd"}, {"ab&store=true,c d", "ab%26store%3Dtrue,c%20d"},
      {"a,", "a,"},       {",a,,b", ",a,,b"},
      {"", ""},
  };
  CurlEasy curl = createCurlHandle();
  for (const RequestForm* form : kForms) {
    for (const Case& c : cases) {
      StringBuffer list;
      list.appendString(c.list);
      HeapString body(
          buildRegistrationBody(curl.get(), form->body, "name", nullptr, nullptr, list));
      std::string text = body.get();
      EXPECT_EQ(c.sent, text.substr(text.rfind("&hashes=") + strlen("&hashes=")))
          << c.list << ", " << form->programName;
    }
  }
}

// The fields in each form's order, every value escaped; the earlier form
// has no lookup identifiers and names the callback callbackURL.
TEST(RequestBodyTest, FieldsInTheFormsOrder) {
  struct Case {
    const char* callback;
    const char* lookupInfos;
    const char* current;
    const char* legacy;
  } cases[] = {
      {nullptr, nullptr, "name=n%20m&contentType=applicaton%2Foctet-stream&store=false&hashes=ab",
       "name=n%20m&contentType=applicaton%2Foctet-stream&store=false&hashes=ab"},
      {"https://cb/x?a=1&b", nullptr,
       "name=n%20m&contentType=applicaton%2Foctet-stream&callback=https%3A%2F%2Fcb%2Fx%3Fa%3D1%26b"
       "&store=false&hashes=ab",
       "name=n%20m&contentType=applicaton%2Foctet-stream&store=false"
       "&callbackURL=https%3A%2F%2Fcb%2Fx%3Fa%3D1%26b&hashes=ab"},
      {"", "id 1,id&2",
       "name=n%20m&contentType=applicaton%2Foctet-stream&callback=&store=false"
       "&lookupInfos=id%201%2Cid%262&hashes=ab",
       "name=n%20m&contentType=applicaton%2Foctet-stream&store=false&callbackURL=&hashes=ab"},
  };
  CurlEasy curl = createCurlHandle();
  for (const Case& c : cases) {
    StringBuffer list;
    list.appendString("ab");
    HeapString current(buildRegistrationBody(curl.get(), currentForm().body, "n m", c.callback,
                                             c.lookupInfos, list));
    EXPECT_STREQ(c.current, current.get());
    HeapString legacy(buildRegistrationBody(curl.get(), legacyForm().body, "n m", c.callback,
                                            c.lookupInfos, list));
    EXPECT_STREQ(c.legacy, legacy.get());
  }
}

// The list alone, or after optional fields none of which is given, is
// the body's first field.
TEST(RequestBodyTest, TheListMayBeTheFirstField) {
  CurlEasy curl = createCurlHandle();
  StringBuffer list;
  list.appendString("ab");
  for (const BodyFields& fields : {BodyFields{}, BodyFields{{"callback", BodyValue::kCallback}}})
    EXPECT_STREQ(
        "hashes=ab",
        HeapString(buildRegistrationBody(curl.get(), fields, "n", nullptr, nullptr, list)).get());
}

// libcurl's allocations fail once a block would reach this size, so that a
// long enough value cannot be escaped while everything else can.
constexpr size_t kCurlAllocationLimit = 1 << 20;
void* limitedMalloc(size_t size) { return size >= kCurlAllocationLimit ? nullptr : malloc(size); }
void* limitedRealloc(void* block, size_t size) {
  return size >= kCurlAllocationLimit ? nullptr : realloc(block, size);
}
void* limitedCalloc(size_t count, size_t size) {
  return size != 0 && count >= kCurlAllocationLimit / size ? nullptr : calloc(count, size);
}

// A value that cannot be escaped for want of memory ends the run; it is
// never left out of the body as though it had not been given.  The test
// runs in a fresh process, where libcurl's allocator can still be set.
TEST(RequestBodyDeathTest, AValueEscapingCannotAllocateForIsOutOfMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string longValue(2 * kCurlAllocationLimit, 'a');
  struct Case {
    const char* callback;
    const char* lookupInfos;
  } cases[] = {{longValue.c_str(), nullptr}, {nullptr, longValue.c_str()}};
  for (const RequestForm* form : kForms) {
    for (const Case& c : cases) {
      EXPECT_EXIT(
          {
            curl_global_init_mem(CURL_GLOBAL_DEFAULT, limitedMalloc, free, limitedRealloc, strdup,
                                 limitedCalloc);
            CurlEasy curl = createCurlHandle();
            StringBuffer list;
            list.appendString("ab");
            HeapString body(buildRegistrationBody(curl.get(), form->body, "name", c.callback,
                                                  c.lookupInfos, list));
            fprintf(stderr, "body of %zu bytes", strlen(body.get()));
          },
          testing::ExitedWithCode(1), "^Out of memory.\n$")
          << form->programName;
    }
  }
}

}  // namespace
