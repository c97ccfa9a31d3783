// SPDX-License-Identifier: MIT
#include "exchange/request_body.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exchange/curl_resources.h"
#include "request_form.h"

namespace {

BodyInputs inputs(const char* name, const char* callback = nullptr,
                  const char* lookupInfos = nullptr) {
  BodyInputs given;
  given[BodyValue::kDocumentName] = name;
  given[BodyValue::kCallback] = callback;
  given[BodyValue::kLookupInfos] = lookupInfos;
  return given;
}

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
  for (const RequestForm* form : allRequestForms()) {
    for (const Case& c : cases) {
      StringBuffer list;
      list.appendString(c.list);
      HeapString body(buildRegistrationBody(curl.get(), form->body, inputs("name"), list));
      std::string text = body.get();
      EXPECT_EQ(c.sent, text.substr(text.rfind("&hashes=") + strlen("&hashes=")))
          << c.list << ", " << form->programName;
    }
  }
}

// The escaping a body's value goes through, written out: unreserved
// bytes as they are, every other one as "%XX".
std::string escaped(const char* text) {
  std::string out;
  for (const char* at = text; *at; ++at) {
    unsigned char c = static_cast<unsigned char>(*at);
    if (isalnum(c) || strchr("-._~", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      char code[4];
      snprintf(code, sizeof code, "%%%02X", c);
      out += code;
    }
  }
  return out;
}

// The body a form's description says it sends: its fields in order, the
// fixed ones as they are, the others escaped when given, then the list.
std::string describedBody(const BodyFields& fields, const BodyInputs& given, const char* hashes) {
  std::string body;
  for (const BodyField& field : fields) {
    const char* value = field.value == BodyValue::kFixed ? field.fixed : given[field.value];
    if (value == nullptr) continue;
    body += std::string(field.name) + "=" +
            (field.value == BodyValue::kFixed ? std::string(value) : escaped(value)) + "&";
  }
  return body + "hashes=" + hashes;
}

const BodyInputs kInputCases[] = {
    inputs("n m"),
    inputs("n m", "https://cb/x?a=1&b"),
    inputs("n m", "", "id 1,id&2"),
    inputs("./quorvex-cli", nullptr, "a"),
};

// Every form sends what its description says, in its order, every value
// escaped; an input the form has no field for is not sent.
TEST(RequestBodyTest, FieldsAsEachFormDescribesThem) {
  CurlEasy curl = createCurlHandle();
  StringBuffer list;
  list.appendString("ab");
  for (const RequestForm* form : allRequestForms()) {
    for (const BodyInputs& given : kInputCases) {
      HeapString body(buildRegistrationBody(curl.get(), form->body, given, list));
      EXPECT_EQ(describedBody(form->body, given, "ab"), body.get()) << form->programName;
    }
  }
}

// A form is its description alone: a third one, with the fields in
// another order, a field of its own name for an input and another fixed
// value, is built as it describes.
TEST(RequestBodyTest, AThirdFormFromItsDescriptionAlone) {
  const BodyFields third{{"lookup", BodyValue::kLookupInfos},
                         {"mode", BodyValue::kFixed, "x%20y"},
                         {"docName", BodyValue::kDocumentName},
                         {"hook", BodyValue::kCallback}};
  CurlEasy curl = createCurlHandle();
  StringBuffer list;
  list.appendString("ab,cd");
  for (const BodyInputs& given : kInputCases) {
    HeapString body(buildRegistrationBody(curl.get(), third, given, list));
    EXPECT_EQ(describedBody(third, given, "ab,cd"), body.get());
  }
  EXPECT_STREQ("lookup=a&mode=x%20y&docName=.%2Fquorvex-cli&hashes=ab,cd",
               HeapString(buildRegistrationBody(curl.get(), third, kInputCases[3], list)).get());
}

// The bytes each form sends, pinned: the service reads these names in
// this order.
TEST(RequestBodyTest, EachFormsBytes) {
  struct Case {
    const RequestForm* form;
    const char* sent;
  } cases[] = {
      {&currentForm(),
       "name=n%20m&contentType=applicaton%2Foctet-stream&callback=c%26d&store=false"
       "&lookupInfos=id%201&hashes=ab"},
      {&legacyForm(),
       "name=n%20m&contentType=applicaton%2Foctet-stream&store=false&callbackURL=c%26d&hashes=ab"},
  };
  CurlEasy curl = createCurlHandle();
  StringBuffer list;
  list.appendString("ab");
  for (const Case& c : cases)
    EXPECT_STREQ(c.sent, HeapString(buildRegistrationBody(curl.get(), c.form->body,
                                                          inputs("n m", "c&d", "id 1"), list))
                             .get())
        << c.form->programName;
}

// The list alone, or after optional fields none of which is given, is
// the body's first field.
TEST(RequestBodyTest, TheListMayBeTheFirstField) {
  CurlEasy curl = createCurlHandle();
  StringBuffer list;
  list.appendString("ab");
  for (const BodyFields& fields : {BodyFields{}, BodyFields{{"callback", BodyValue::kCallback}}})
    EXPECT_STREQ("hashes=ab",
                 HeapString(buildRegistrationBody(curl.get(), fields, inputs("n"), list)).get());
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
  for (const RequestForm* form : allRequestForms()) {
    for (const Case& c : cases) {
      EXPECT_EXIT(
          {
            curl_global_init_mem(CURL_GLOBAL_DEFAULT, limitedMalloc, free, limitedRealloc, strdup,
                                 limitedCalloc);
            CurlEasy curl = createCurlHandle();
            StringBuffer list;
            list.appendString("ab");
            HeapString body(buildRegistrationBody(curl.get(), form->body,
                                                  inputs("name", c.callback, c.lookupInfos), list));
            fprintf(stderr, "body of %zu bytes", strlen(body.get()));
          },
          testing::ExitedWithCode(1), "^Out of memory.\n$")
          << form->programName;
    }
  }
}

}  // namespace
