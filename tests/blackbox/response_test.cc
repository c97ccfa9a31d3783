// SPDX-License-Identifier: MIT
// What the service answers and what the caller sees: status codes,
// redirect chains, the printed bodies and output that cannot be written.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "raw_server.h"
#include "test_server.h"

namespace {

// Runs each program form against servers started by the test that answer with chosen statuses,
// redirects and bodies, then compares exit status, standard output and standard error with exact
// expectations. A test registers its answers before it starts the program, and reads the recorded
// requests after the run has ended. The fixture's server serves the plain cases. Tests that need a
// raw reply, an IPv6 address, a refused connection or a fresh request count set up their own
// endpoint. Redirect tests look at both sides: what was printed, and which requests arrived in
// which order.
const char kPath[] = "/API/v4/register";

// A link-local IPv6 address of an interface that is up, and that interface.
struct LinkLocal {
  // Kept bare because the zone is written in two ways: "%eth0" when a server listens on it,
  // "%25eth0" inside a URL.
  std::string address;  // without its zone
  std::string interfaceName;
  unsigned int interfaceIndex;
};

// Walks the system's address list and returns the first fit, or nullopt when the list cannot be
// read or nothing in it fits, which the caller turns into a skipped test.
std::optional<LinkLocal> findLinkLocal() {
  struct ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return std::nullopt;
  std::optional<LinkLocal> found;
  for (struct ifaddrs* i = interfaces; i != nullptr && !found; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET6) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* address = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
    if (!IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr)) continue;
    char text[INET6_ADDRSTRLEN];
    unsigned int index = if_nametoindex(i->ifa_name);
    // Index 0 means the name no longer resolves, as when the interface went away after the list
    // was taken; the walk then goes on to the next entry.
    if (index != 0 && inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) != nullptr)
      found = LinkLocal{text, i->ifa_name, index};
  }
  // Safe to release here: the result holds its own copies of the address text and the name, not
  // pointers into the list.
  freeifaddrs(interfaces);
  return found;
}

class ResponseTest : public testing::TestWithParam<ProgramForm> {
 protected:
  // Puts `extra` after the hash arguments and always targets the fixture's server; `run` is taken
  // by value, so a caller can pass the same one again.
  ProgramResult registerAb(std::vector<std::string> extra = {}, ProgramRun run = {}) {
    std::vector<std::string> args{"--submitHashes", "ab"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runCli(GetParam().program, withCredentials(server.url(), args), run);
  }

  // GoogleTest builds a new fixture for each test, so request counts start from zero in every test
  // and for every program form.
  TestServer server;
};

TEST_P(ResponseTest, OnlyOkAndRedirectCodesAreAccepted) {
  struct Case {
    int status;
    std::string err;
    std::string out;
    int exitStatus;
  } cases[] = {
      {200, "", "{\"ok\":1}\n", 0},
      {300, "", "{\"ok\":1}\n", 0},  // a 3xx without a target is the final answer
      {302, "", "{\"ok\":1}\n", 0},
      {201, "Unexpected response code.\n", "", 1},
      {204, "Unexpected response code.\n", "", 1},
      {400, "Unexpected response code.\n", "", 1},
      {401, "Unexpected response code.\n", "", 1},
      {404, "Unexpected response code.\n", "", 1},
      {500, "Unexpected response code.\n", "", 1},
  };
  for (const Case& c : cases) {
    // The same path gets a new answer each round. A 204 carries no body by definition, hence the
    // empty one; the refused codes that do have a body must still print none of it.
    server.on(kPath, {c.status, c.status == 204 ? "" : "{\"ok\":1}", {}});
    ProgramResult result = registerAb();
    EXPECT_EQ(c.exitStatus, result.exitStatus) << c.status;
    EXPECT_EQ(c.err, result.err) << c.status;
    EXPECT_EQ(c.out, result.out) << c.status;
  }
}

// A Location that holds nothing but blanks names no target either,
// however its line ends.
TEST_P(ResponseTest, AnEmptyLocationIsNoTarget) {
  // Nothing after the colon, then only blanks and a tab, then bare LF line ends. Content-Length 5
  // is the length of "moved", which follows each head.
  for (const char* head : {"HTTP/1.1 302 Found\r\nLocation:\r\nContent-Length: 5\r\n\r\n",
                           "HTTP/1.1 302 Found\r\nLocation: \t \r\nContent-Length: 5\r\n\r\n",
                           "HTTP/1.1 302 Found\nLocation:\nContent-Length: 5\n\n"}) {
    RawServer raw([head](RawServer&, int fd) { RawServer::send(fd, std::string(head) + "moved"); });
    ProgramResult result =
        runCli(GetParam().program, withCredentials(raw.url(), {"--submitHashes", "ab"}));
    EXPECT_EQ(0, result.exitStatus) << head;
    EXPECT_EQ("", result.err) << head;
    EXPECT_EQ("moved\n", result.out) << head;
    // The body alone would not show that the run stopped here; a second connection would mean it
    // had tried to go somewhere.
    EXPECT_EQ(1, raw.connections()) << head;
  }
}

// The newline that ends other answers is left out too, so output stays at zero bytes.
TEST_P(ResponseTest, EmptyBodyPrintsNothingAtAll) {
  server.on(kPath, {200, "", {}});
  ProgramResult result = registerAb();
  EXPECT_EQ(0, result.exitStatus);
  EXPECT_EQ("", result.out);
  EXPECT_EQ("", result.err);
}

TEST_P(ResponseTest, BodyIsPrintedWholeNulBytesIncluded) {
  // The length is explicit because a plain literal would end at the first NUL, after 8 bytes. It
  // is 12 for the braces and what they hold, 1 for the second NUL and 4 for "tail".
  const std::string body("{\"id\":\"a\0b\"}\0tail", 17);
  server.on(kPath, {200, body, {}});
  ProgramResult result = registerAb();
  EXPECT_EQ(0, result.exitStatus);
  EXPECT_EQ(body + "\n", result.out);
}

TEST_P(ResponseTest, RedirectChainPrintsEveryBodyWithVerboseCounts) {
  server.on(kPath, {302, "moved", {{"Location", "/next"}}});
  server.on("/next", {200, "{}", {}});
  ProgramResult result = registerAb({"--verbose"});
  EXPECT_EQ(0, result.exitStatus);
  // The count is a running total over the chain: 5 for "moved", then 5 + 2 = 7 once "{}" has
  // arrived. The bodies are printed together at the end, with one newline after the last.
  EXPECT_EQ(
      "POST body: "
      "name=.%2Fquorvex-cli&contentType=applicaton%2Foctet-stream&store=false&hashes=ab\n" +
          curlVersionLine() + "5 bytes retrieved\nRedirected to: " + server.url() +
          "/next\n7 bytes retrieved\nmoved{}\n",
      result.out);
  EXPECT_NE(std::string::npos, result.err.find("> POST /API/v4/register HTTP/1.1\r\n"));
  EXPECT_NE(std::string::npos, result.err.find("< HTTP/1.1 302"));
  EXPECT_NE(std::string::npos, result.err.find("* "));
}

// libcurl on its own turns a POST into a GET after 301, 302 or 303, so these three show that the
// method and body are deliberately kept.
TEST_P(ResponseTest, EveryRedirectStatusResendsTheSamePost) {
  for (int status : {301, 302, 303, 307, 308}) {
    // A fresh server per status keeps the expected count at two requests each round.
    TestServer chain;
    chain.on(kPath, {status, "", {{"Location", "/platform/again"}}});
    chain.on("/platform/again", {200, "done", {}});
    ProgramResult result =
        runCli(GetParam().program, withCredentials(chain.url(), {"--submitHashes", "ab"}));
    EXPECT_EQ(0, result.exitStatus) << status;
    EXPECT_EQ("done\n", result.out) << status;
    std::vector<ReceivedRequest> requests = chain.requests();
    ASSERT_EQ(2u, requests.size()) << status;
    EXPECT_EQ("/platform/again", requests[1].target);
    for (const ReceivedRequest& request : requests) {
      EXPECT_EQ("POST", request.method) << status;
      EXPECT_EQ("K C", request.header("x-apikey")) << status;
      EXPECT_EQ(requests[0].body, request.body) << status;
    }
  }
}

TEST_P(ResponseTest, RelativeLocationIsResolvedAgainstTheCurrentUrl) {
  // "retry?x=1" replaces only the last path segment, so /base/API/v4/register leads to
  // /base/API/v4/retry. The answer is registered without the query, while the recorded target
  // keeps it.
  server.on("/base/API/v4/register", {307, "", {{"Location", "retry?x=1"}}});
  server.on("/base/API/v4/retry", {200, "ok", {}});
  ProgramResult result =
      runCli(GetParam().program, withCredentials(server.url() + "/base", {"--submitHashes", "ab"}));
  EXPECT_EQ(0, result.exitStatus) << result.err;
  EXPECT_EQ("ok\n", result.out);
  ASSERT_EQ(2u, server.requests().size());
  EXPECT_EQ("/base/API/v4/retry?x=1", server.requests()[1].target);
}

// A relative target keeps the IPv6 zone of the URL that answered, as an
// absolute one naming the same place does.
TEST_P(ResponseTest, RelativeLocationKeepsTheIpv6Zone) {
  TestServer zoned("::1");
  if (zoned.port() <= 0) GTEST_SKIP() << "no ::1 on this machine";
  // "%25" is the escaped percent sign that introduces a zone in a URL, and "lo" is the loopback
  // interface's name on Linux.
  std::string base = "http://[::1%25lo]:" + std::to_string(zoned.port());
  for (const std::string& location : {std::string("/x"), base + "/x"}) {
    zoned.on(kPath, {302, "", {{"Location", location}}});
    zoned.on("/x", {200, "{}", {}});
    ProgramResult result =
        runCli(GetParam().program, withCredentials(base, {"--submitHashes", "ab", "--verbose"}));
    EXPECT_EQ(0, result.exitStatus) << location << "\n" << result.err;
    EXPECT_NE(std::string::npos, result.out.find("Redirected to: " + base + "/x\n"))
        << location << "\n"
        << result.out;
  }
  std::vector<ReceivedRequest> requests = zoned.requests();
  // Two locations with two requests each; index 1 is the redirected request of the first, relative
  // round.
  ASSERT_EQ(4u, requests.size());
  EXPECT_EQ("/x", requests[1].target);
  EXPECT_EQ("K C", requests[1].header("x-apikey"));
}

// A link-local server is reached on the interface its zone names, by name
// or by index, and so is a relative redirect target, which keeps the zone.
TEST_P(ResponseTest, ALinkLocalServerIsReachedOnTheInterfaceItsZoneNames) {
  std::optional<LinkLocal> link = findLinkLocal();
  if (!link) GTEST_SKIP() << "no interface that is up has a link-local IPv6 address";
  TestServer linked(link->address + "%" + link->interfaceName);
  ASSERT_GT(linked.port(), 0) << "cannot listen on " << link->address << "%" << link->interfaceName;
  linked.on(kPath, {200, "{}", {}});
  // The program appends its endpoint path to the server URL, so a server path of "/moved" asks for
  // "/moved/API/v4/register".
  linked.on("/moved" + std::string(kPath), {302, "", {{"Location", "/x"}}});
  linked.on("/x", {200, "{\"moved\":1}", {}});
  struct Case {
    std::string zone;
    std::string path;  // under the server URL
    std::vector<std::string> targets;
    std::string out;
  } cases[] = {
      {link->interfaceName, "", {kPath}, "{}\n"},
      {link->interfaceName, "/moved", {"/moved" + std::string(kPath), "/x"}, "{\"moved\":1}\n"},
      {std::to_string(link->interfaceIndex), "", {kPath}, "{}\n"},
      {std::to_string(link->interfaceIndex),
       "/moved",
       {"/moved" + std::string(kPath), "/x"},
       "{\"moved\":1}\n"},
  };
  for (const Case& c : cases) {
    std::string server =
        "http://[" + link->address + "%25" + c.zone + "]:" + std::to_string(linked.port());
    // One server collects the requests of all four cases, so each looks only past this mark. The
    // second case starts at 1 and must end at 1 + 2 = 3.
    size_t before = linked.requests().size();
    ProgramResult result =
        runCli(GetParam().program, withCredentials(server + c.path, {"--submitHashes", "ab"}));
    EXPECT_EQ(0, result.exitStatus) << server << c.path;
    EXPECT_EQ("", result.err) << server << c.path;
    EXPECT_EQ(c.out, result.out) << server << c.path;
    std::vector<ReceivedRequest> requests = linked.requests();
    // Must stop the test on a mismatch, since the loop below indexes up to this size.
    ASSERT_EQ(before + c.targets.size(), requests.size()) << server << c.path;
    for (size_t i = 0; i < c.targets.size(); ++i) {
      const ReceivedRequest& request = requests[before + i];
      EXPECT_EQ(c.targets[i], request.target) << server << c.path;
      EXPECT_EQ("POST", request.method) << server << c.path;
      EXPECT_EQ("K C", request.header("x-apikey")) << server << c.path;
      EXPECT_NE(std::string::npos, request.body.find("hashes=ab")) << server << c.path;
    }
  }
}

TEST_P(ResponseTest, RedirectsAreBoundedAtTwenty) {
  // Twenty redirects are followed; the answer after them is accepted.
  for (int hop = 0; hop < 20; ++hop)
    server.on("/hop" + std::to_string(hop),
              {302, "", {{"Location", "/hop" + std::to_string(hop + 1)}}});
  server.on("/hop20", {200, "end", {}});
  // The first answer leads to /hop1 and hops 1 to 19 each lead to the next: 20 redirects, so 21
  // requests counting the first.
  server.on(kPath, {302, "", {{"Location", "/hop1"}}});
  ProgramResult within = registerAb();
  EXPECT_EQ(0, within.exitStatus) << within.err;
  EXPECT_EQ("end\n", within.out);
  EXPECT_EQ(21u, server.requests().size());

  // A twenty-first redirect is refused.
  TestServer loop;
  loop.on(kPath, {302, "x", {{"Location", kPath}}});
  ProgramResult looping =
      runCli(GetParam().program, withCredentials(loop.url(), {"--submitHashes", "ab"}));
  EXPECT_EQ(1, looping.exitStatus);
  EXPECT_EQ("Too many redirects.\n", looping.err);
  // Each answer in the loop had the body "x", yet a failed chain prints none of them.
  EXPECT_EQ("", looping.out);
  EXPECT_EQ(21u, loop.requests().size());
}

TEST_P(ResponseTest, ConnectionRefusedIsATransportFailure) {
  // Held, so that no server of a test running beside takes the port.
  RefusingPort closed;
  ProgramResult result = runCli(GetParam().program,
                                withCredentials("http://127.0.0.1:" + std::to_string(closed.port()),
                                                {"--submitHashes", "ab", "--verbose"}));
  EXPECT_EQ(1, result.exitStatus);
  EXPECT_NE(std::string::npos,
            result.err.find("curl_easy_perform() failed: Couldn't connect to server\n"));
  // Position plus length equal to the whole size proves that the message is the last thing
  // written, after the verbose trace.
  EXPECT_EQ(result.err.size(),
            result.err.find("curl_easy_perform() failed: Couldn't connect to server\n") +
                strlen("curl_easy_perform() failed: Couldn't connect to server\n"));
  // The verbose lines printed before the transfer stay; no bytes-retrieved line.
  EXPECT_EQ(
      std::string(
          "POST body: "
          "name=.%2Fquorvex-cli&contentType=applicaton%2Foctet-stream&store=false&hashes=ab\n") +
          curlVersionLine(),
      result.out);
}

TEST_P(ResponseTest, AnswerThatCannotBeWrittenIsAFailure) {
  server.on(kPath, {200, "{\"retrievalId\":\"r1\"}", {}});
  ProgramRun toFullDisk;
  toFullDisk.stdoutPath = "/dev/full";
  ProgramRun toClosedPipe;
  toClosedPipe.stdoutClosedPipe = true;
  // With no standard output at all, the answer must not go into the socket
  // that would otherwise take its place.
  ProgramRun closed;
  closed.stdoutClosed = true;
  std::vector<ProgramRun> runs{toClosedPipe, closed};
  // Linux's /dev/full opens normally but fails writes with "no space left", which stands for a
  // full disk.
  if (access("/dev/full", W_OK) == 0) runs.push_back(toFullDisk);  // where the system has one
  // With all three kinds of output this makes six runs and three requests; without /dev/full, four
  // runs and two requests.
  for (const ProgramRun& run : runs) {
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--verbose"}}) {
      ProgramResult result = registerAb(extra, run);
      EXPECT_EQ(1, result.exitStatus);
      EXPECT_EQ("Cannot write output.\n", result.err);
    }
  }
  // One request per run without --verbose, whose answer never went back
  // to the server; none with it, whose first line before the request
  // could not be written.
  EXPECT_EQ(runs.size(), server.requests().size());
  for (const ReceivedRequest& request : server.requests())
    EXPECT_EQ(std::string::npos, request.body.find("retrievalId"));
}

INSTANTIATE_TEST_SUITE_P(Forms, ResponseTest, testing::ValuesIn(allPrograms()), formLabel);

}  // namespace
