// zuv-server's options, its token, the request checks, the metrics text and
// the event queue, without a printer.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/catalogue.h"
#include "server/access_token.h"
#include "server/event_stream.h"
#include "server/metrics_text.h"
#include "server/request_checks.h"
#include "server/service_options.h"
#include "service_fixture.h"

namespace srvtest {
namespace {

using zuvcmd::ArgumentError;
using zuvsrv::OptionsError;

std::string FieldOfError(const std::function<void()>& f) {
  try {
    f();
  } catch (const ArgumentError& e) {
    return e.Field();
  }
  return "(no error)";
}

TEST(ServiceOptions, ListenAddresses) {
  EXPECT_EQ(zuvsrv::ParseListen("127.0.0.1:0").port, 0);
  EXPECT_EQ(zuvsrv::ParseListen("192.0.2.10:8080").host, "192.0.2.10");  // parsed only
  EXPECT_EQ(zuvsrv::ParseListen("[::1]:81").host, "::1");
  EXPECT_EQ(zuvsrv::ParseListen(":81").host, "127.0.0.1");
  for (const char* bad : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "h:-1", "h:8x"})
    EXPECT_THROW(zuvsrv::ParseListen(bad), OptionsError) << bad;
  EXPECT_TRUE(zuvsrv::IsLoopback("127.0.0.1"));
  EXPECT_TRUE(zuvsrv::IsLoopback("::1"));
  EXPECT_FALSE(zuvsrv::IsLoopback("::"));  // every address
  EXPECT_FALSE(zuvsrv::IsLoopback("192.168.1.5"));
}

TEST(ServiceOptions, PrinterSpecifications) {
  const zuvsrv::PrinterConfig plain = zuvsrv::ParsePrinter("till=/dev/ttyUSB0");
  EXPECT_EQ(plain.id, "till");
  EXPECT_EQ(plain.port, "/dev/ttyUSB0");
  EXPECT_EQ(plain.baud, 115200);
  const zuvsrv::PrinterConfig fast = zuvsrv::ParsePrinter("b=tcp://10.0.0.2:9100@9600");
  EXPECT_EQ(fast.port, "tcp://10.0.0.2:9100");
  EXPECT_EQ(fast.baud, 9600);
  for (const char* bad : {"noequals", "=ttyS1", "a=", "a=ttyS1@", "a=ttyS1@fast", "a=@9600"})
    EXPECT_THROW(zuvsrv::ParsePrinter(bad), OptionsError) << bad;
}

TEST(ServiceOptions, ConfigFileAndCommandLineTogether) {
  TempDir dir;
  const std::string config = dir.Path() + "/config.toml";
  std::ofstream(config) << R"(listen = "127.0.0.1:9999"
state_dir = "/var/lib/zuv"
token_file = "/etc/zuv/token"
cors_origins = ["https://till.example", "http://localhost:3000"]
allowed_hosts = ["till.local"]
max_connections = 64
max_event_streams = 8
[[printer]]
id = "front"
port = "ttyUSB0"
baud = 19200
lang = "SRB"
[[printer]]
id = "back"
port = "tcp://127.0.0.1:9100"
)";
  zuvsrv::ServiceOptions options;
  std::ostringstream out, err;
  int status = -1;
  const std::string stateDir = dir.Path();
  const char* argv[] = {"zuv-server", "--config", config.c_str(), "--state-dir", stateDir.c_str(),
                        "--printer", "extra=ttyS5@9600"};
  ASSERT_EQ(zuvsrv::ParseCommandLine(7, argv, options, out, err, status), zuvsrv::ParseOutcome::Run)
      << err.str();
  EXPECT_EQ(options.listen.port, 9999);
  EXPECT_EQ(options.stateDir, stateDir);  // the command line wins
  EXPECT_EQ(options.tokenFile, "/etc/zuv/token");
  EXPECT_EQ(options.corsOrigins.size(), 2u);
  EXPECT_EQ(options.allowedHosts, std::vector<std::string>{"till.local"});
  EXPECT_EQ(options.maxConnections, 64u);
  EXPECT_EQ(options.maxEventStreams, 8u);
  ASSERT_EQ(options.printers.size(), 3u);
  EXPECT_EQ(options.printers[0].baud, 19200);
  EXPECT_EQ(options.printers[0].lang, "SRB");
  EXPECT_EQ(options.printers[1].baud, 115200);
  EXPECT_EQ(options.printers[2].id, "extra");
}

TEST(ServiceOptions, BadConfigurationsSayWhatIsWrong) {
  TempDir dir;
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases{
      {"listen = ", "config.toml"},
      {"[[printer]]\nport = \"x\"\n", "id"},
      {"[[printer]]\nid = \"a\"\nport = \"x\"\nbaud = -5\n", "baud"},
      {"cors_origins = [1]\n", "cors_origins"},
      {"allowed_hosts = \"till.local\"\n", "allowed_hosts"},
      {"max_connections = 0\n", "max_connections"},
      {"max_event_streams = \"many\"\n", "max_event_streams"},
      {"state_dir = \"/tmp\"\n[[printer]]\nid = \"a\"\nport = \"x\"\n[[printer]]\nid = \"a\"\nport = \"y\"\n",
       "twice"},
  };
  for (const Case& c : cases) {
    const std::string config = dir.Path() + "/config.toml";
    std::ofstream(config) << c.text;
    zuvsrv::ServiceOptions options;
    std::ostringstream out, err;
    int status = 0;
    const char* argv[] = {"zuv-server", "--config", config.c_str(), "--state-dir", "/tmp"};
    EXPECT_EQ(zuvsrv::ParseCommandLine(5, argv, options, out, err, status), zuvsrv::ParseOutcome::Exit);
    EXPECT_NE(status, 0);
    EXPECT_NE(err.str().find(c.expected), std::string::npos) << c.text << " -> " << err.str();
  }
  zuvsrv::ServiceOptions options;
  std::ostringstream out, err;
  int status = 0;
  const char* noPrinter[] = {"zuv-server", "--state-dir", "/tmp"};
  EXPECT_EQ(zuvsrv::ParseCommandLine(3, noPrinter, options, out, err, status), zuvsrv::ParseOutcome::Exit);
  EXPECT_NE(err.str().find("no printer"), std::string::npos);
}

// Installed, the console lies in DATADIR beside BINDIR; run from the build
// tree, the program serves the source tree's; anywhere else none.
TEST(ServiceOptions, TheConsoleIsFoundBesideTheProgram) {
  TempDir dir;
  const std::string root = dir.Path();
  for (const char* folder : {"/usr/bin", "/usr/share/zuv-server/console", "/src/console",
                             "/src/build/server", "/opt/bin"})
    std::filesystem::create_directories(root + folder);
  const zuvsrv::ConsoleLocations where{"../share/zuv-server/console", root + "/src/build",
                                       root + "/src/console"};
  struct Case {
    std::string program, expected;
  };
  const std::vector<Case> cases{
      {root + "/usr/bin/zuv-server", root + "/usr/share/zuv-server/console"},
      {root + "/src/build/server/zuv-server", root + "/src/console"},
      {root + "/src/build/../build/server/zuv-server", root + "/src/console"},
      {root + "/opt/bin/zuv-server", ""},
      {root + "/src/build-other/zuv-server", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(zuvsrv::FindConsoleDir(c.program, where), c.expected) << c.program;
}

TEST(AccessToken, GeneratedOnceIntoAPrivateFileAndKept) {
  TempDir dir;
  ::unsetenv("ZUV_SERVER_TOKEN");
  const std::string token = zuvsrv::LoadToken("", dir.Path());
  EXPECT_EQ(token.size(), 2 * zuvsrv::kTokenBytes);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat((dir.Path() + "/token").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(zuvsrv::LoadToken("", dir.Path()), token);  // the next start reads it
  TempDir other;
  EXPECT_NE(zuvsrv::LoadToken("", other.Path()), token);
}

TEST(AccessToken, FileThenEnvironmentThenStateDirectory) {
  TempDir dir;
  const std::string file = dir.Path() + "/given";
  std::ofstream(file) << "from-file\n";
  ::setenv("ZUV_SERVER_TOKEN", "from-env", 1);
  EXPECT_EQ(zuvsrv::LoadToken(file, dir.Path()), "from-file");
  EXPECT_EQ(zuvsrv::LoadToken("", dir.Path()), "from-env");
  EXPECT_EQ(zuvsrv::TokenSource("", dir.Path()), "$ZUV_SERVER_TOKEN");
  ::unsetenv("ZUV_SERVER_TOKEN");
  EXPECT_THROW(zuvsrv::LoadToken(dir.Path() + "/missing", dir.Path()), zuvsrv::TokenError);
  std::ofstream(dir.Path() + "/empty") << "\n";
  EXPECT_THROW(zuvsrv::LoadToken(dir.Path() + "/empty", dir.Path()), zuvsrv::TokenError);
  EXPECT_THROW(zuvsrv::LoadToken("", dir.Path() + "/no/such/dir"), zuvsrv::TokenError);
}

TEST(AccessToken, WarnedOfWhenOthersMayReadItOrItIsShort) {
  TempDir dir;
  const std::string file = dir.Path() + "/given";
  const std::string longToken(zuvsrv::kMinTokenLength, 't');
  std::ofstream(file) << longToken << "\n";
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  EXPECT_TRUE(zuvsrv::TokenWarnings(file, dir.Path(), longToken).empty());
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const auto exposed = zuvsrv::TokenWarnings(file, dir.Path(), longToken);
  ASSERT_EQ(exposed.size(), 1u);
  EXPECT_NE(exposed[0].find("readable by others"), std::string::npos);
  ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
  EXPECT_EQ(zuvsrv::TokenWarnings(file, dir.Path(), longToken).size(), 1u);
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  const auto shortOne = zuvsrv::TokenWarnings(file, dir.Path(), longToken.substr(1));
  ASSERT_EQ(shortOne.size(), 1u);
  EXPECT_NE(shortOne[0].find("shorter than 32"), std::string::npos);
  EXPECT_EQ(shortOne[0].find(longToken.substr(1)), std::string::npos) << "the token was told";
}

TEST(AccessToken, ComparisonNeedsTheWholeToken) {
  EXPECT_TRUE(zuvsrv::ConstantTimeEqual("abc123", "abc123"));
  EXPECT_FALSE(zuvsrv::ConstantTimeEqual("abc12", "abc123"));
  EXPECT_FALSE(zuvsrv::ConstantTimeEqual("abc1234", "abc123"));
  EXPECT_FALSE(zuvsrv::ConstantTimeEqual("abc124", "abc123"));
  EXPECT_FALSE(zuvsrv::ConstantTimeEqual("", "abc123"));
  EXPECT_FALSE(zuvsrv::ConstantTimeEqual("abc123", ""));
  // A presented string that repeats the token is still wrong.
  EXPECT_FALSE(zuvsrv::ConstantTimeEqual("abcabc", "abc"));
}

TEST(RequestChecks, QueryHeaderAndBodyValues) {
  EXPECT_EQ(zuvsrv::ParseWait(std::nullopt), zuvsrv::kDefaultWait);
  EXPECT_EQ(zuvsrv::ParseWait("0").count(), 0);
  EXPECT_EQ(zuvsrv::ParseWait("1500").count(), 1500);
  for (const char* bad : {"", "-1", "1.5", "600001", "99999999999999999999"})
    EXPECT_EQ(FieldOfError([&] { zuvsrv::ParseWait(std::string(bad)); }), "wait") << bad;
  EXPECT_EQ(zuvsrv::ParseLimit(std::nullopt), zuvsrv::kDefaultListLimit);
  EXPECT_EQ(FieldOfError([] { zuvsrv::ParseLimit("1001"); }), "limit");
  EXPECT_EQ(zuvsrv::ParseStateFilter("in-doubt"), zuvsrv::JobState::InDoubt);
  EXPECT_EQ(FieldOfError([] { zuvsrv::ParseStateFilter("lost"); }), "state");

  EXPECT_EQ(zuvsrv::CheckIdempotencyKey(std::string(128, '~')).size(), 128u);
  EXPECT_EQ(zuvsrv::CheckIdempotencyKey("!"), "!");
  for (const std::string& bad : {std::string(), std::string(129, 'a'), std::string("a b"),
                                 std::string("a\tb"), std::string("a\x7f"), std::string("\xc3\xa9")})
    EXPECT_EQ(FieldOfError([&] { zuvsrv::CheckIdempotencyKey(bad); }), "Idempotency-Key") << bad;

  EXPECT_EQ(zuvsrv::ParseBody(""), zuvsrv::Json::object());
  EXPECT_EQ(zuvsrv::ParseBody(" \r\n"), zuvsrv::Json::object());
  EXPECT_EQ(zuvsrv::ParseBody(R"({"a":1})")["a"], 1);
  for (const char* bad : {"{", "null", "\"text\"", "[]", "{} {}"})
    EXPECT_EQ(FieldOfError([&] { zuvsrv::ParseBody(bad); }), "body") << bad;

  EXPECT_EQ(zuvsrv::ParseJobId("12"), 12);
  for (const char* bad : {"0", "-3", "1e3", "", "12a"}) EXPECT_FALSE(zuvsrv::ParseJobId(bad)) << bad;
}

TEST(RequestChecks, Resolutions) {
  const auto done = zuvsrv::ParseResolution({{"outcome", "done"}, {"note", "receipt seen"}});
  EXPECT_TRUE(done.done);
  EXPECT_EQ(done.note, "receipt seen");
  EXPECT_FALSE(zuvsrv::ParseResolution({{"outcome", "not-done"}}).done);
  EXPECT_EQ(FieldOfError([] { zuvsrv::ParseResolution(zuvsrv::Json::object()); }), "outcome");
  EXPECT_EQ(FieldOfError([] { zuvsrv::ParseResolution({{"outcome", true}}); }), "outcome");
  EXPECT_EQ(FieldOfError([] { zuvsrv::ParseResolution({{"outcome", "done"}, {"note", 5}}); }), "note");
}

TEST(MetricsText, EscapesLabelsAndClosesTheHistogram) {
  zuvsrv::MetricsSnapshot metrics;
  metrics.jobs["a\"b"]["done"] = 3;
  metrics.queueDepth["a\"b"] = 2;
  metrics.inDoubt = 1;
  metrics.exchange.bounds = {0.01, 0.1};
  metrics.exchange.counts = {4, 6};
  metrics.exchange.count = 7;
  metrics.exchange.sum = 1.5;
  const std::string text = zuvsrv::MetricsText(metrics);
  EXPECT_NE(text.find("zuv_jobs{printer=\"a\\\"b\",state=\"done\"} 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("zuv_queue_depth{printer=\"a\\\"b\"} 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("zuv_jobs_in_doubt 1\n"), std::string::npos);
  EXPECT_NE(text.find("zuv_exchange_seconds_bucket{le=\"0.1\"} 6\n"), std::string::npos) << text;
  EXPECT_NE(text.find("zuv_exchange_seconds_bucket{le=\"+Inf\"} 7\n"), std::string::npos);
  EXPECT_NE(text.find("zuv_exchange_seconds_sum 1.5\n"), std::string::npos);
  EXPECT_NE(text.find("# TYPE zuv_exchange_seconds histogram\n"), std::string::npos);
}

// A stream's sink that keeps what it was sent.
struct KeptSink : zuvsrv::EventSink {
  void Send(std::string frame) override { frames.push_back(std::move(frame)); }
  void Close() override { closed = true; }
  std::vector<std::string> frames;
  bool closed = false;
};

TEST(EventHub, NumbersEventsKeepsOrderReplaysAfterAnIdAndEndsOnClose) {
  zuvsrv::EventHub hub(2, 100);
  hub.Publish("job", {{"id", 1}});
  hub.Publish("printer", {{"id", "a"}, {"text", "two\nlines"}});
  auto fresh = std::make_shared<KeptSink>();
  ASSERT_EQ(hub.Attach(fresh, std::nullopt), zuvsrv::EventHub::Attached::Yes);
  auto resumed = std::make_shared<KeptSink>();
  ASSERT_EQ(hub.Attach(resumed, zuvsrv::ParseEventId("100")), zuvsrv::EventHub::Attached::Yes);
  EXPECT_EQ(hub.Attach(std::make_shared<KeptSink>(), std::nullopt), zuvsrv::EventHub::Attached::Full);
  hub.Publish("job", {{"id", 2}});
  const std::vector<std::string> freshFrames{zuvsrv::kConnectedFrame,
                                             "id: 102\nevent: job\ndata: {\"id\":2}\n\n"};
  EXPECT_EQ(fresh->frames, freshFrames);
  const std::vector<std::string> resumedFrames{
      zuvsrv::kConnectedFrame,
      "id: 101\nevent: printer\ndata: {\"id\":\"a\",\"text\":\"two\\nlines\"}\n\n",
      "id: 102\nevent: job\ndata: {\"id\":2}\n\n"};
  EXPECT_EQ(resumed->frames, resumedFrames);
  // A stream whose connection let go of it no longer counts.
  fresh.reset();
  auto third = std::make_shared<KeptSink>();
  EXPECT_EQ(hub.Attach(third, std::nullopt), zuvsrv::EventHub::Attached::Yes);
  hub.CloseAll();
  EXPECT_TRUE(resumed->closed);
  EXPECT_TRUE(third->closed);
  EXPECT_EQ(hub.Attach(std::make_shared<KeptSink>(), std::nullopt), zuvsrv::EventHub::Attached::Closed);
  EXPECT_FALSE(zuvsrv::ParseEventId("12x"));
}

TEST(EventHub, KeepsOnlyTheLastThousandForReplay) {
  zuvsrv::EventHub hub(1, 1);
  for (size_t i = 0; i < zuvsrv::EventHub::kReplayEvents + 5; ++i) hub.Publish("job", {{"n", i}});
  auto sink = std::make_shared<KeptSink>();
  hub.Attach(sink, 0);
  ASSERT_EQ(sink->frames.size(), zuvsrv::EventHub::kReplayEvents + 1);
  EXPECT_EQ(sink->frames[1].rfind("id: 6\n", 0), 0u) << sink->frames[1];
}

}  // namespace
}  // namespace srvtest
