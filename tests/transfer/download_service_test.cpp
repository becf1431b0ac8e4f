#include "transfer/download_service.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf8_path.h"
#include "support/downloads_at_once.h"
#include "support/http_server.h"
#include "support/progress_sinks.h"
#include "support/scoped_env.h"
#include "support/slow_writer.h"
#include "support/temp_dir.h"
#include "transfer/transfer_callback.h"

namespace brenvik {
namespace {

using test::AbortingSink;
using test::RecordingSink;
using test::SlowWriter;

namespace fs = std::filesystem;
using test::Behaviour;

// Symbolic links and permission bits are POSIX features; Windows tests
// skip the cases that need them.
#ifdef _WIN32
#define SKIP_WITHOUT_POSIX_FILES() GTEST_SKIP() << "needs POSIX symbolic links or permissions"
#else
#define SKIP_WITHOUT_POSIX_FILES() (void)0
#endif

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Records the largest size a file reached on disk while the transfer ran.
class FileWatchingSink : public ProgressSink {
 public:
  explicit FileWatchingSink(fs::path path) : path_(std::move(path)) {}
  void ShowFileProgress(uint32_t) override {
    std::error_code missing;
    const uintmax_t size = fs::file_size(path_, missing);
    if (!missing) {
      seen = true;
      largest = std::max<uintmax_t>(largest, size);
      smallest = std::min<uintmax_t>(smallest, size);
    }
  }
  bool seen = false;
  uintmax_t largest = 0;
  uintmax_t smallest = UINTMAX_MAX;

 private:
  fs::path path_;
};

// Shows each report to two sinks.
class TeeSink : public ProgressSink {
 public:
  TeeSink(ProgressSink& first, ProgressSink& second) : first_(first), second_(second) {}
  void ShowFileProgress(uint32_t percent) override {
    first_.ShowFileProgress(percent);
    second_.ShowFileProgress(percent);
  }

 private:
  ProgressSink& first_;
  ProgressSink& second_;
};

class DownloadServiceTest : public ::testing::Test {
 protected:
  DownloadServiceTest() { service_.SetStallTimeout(std::chrono::seconds(10)); }

  std::string Fetch(const std::string& name) { return server_.Url() + name; }
  // A target in the temp folder whose partial file is "<name>.~part".
  DownloadTarget Target(const std::string& name, std::optional<uint64_t> size = std::nullopt) {
    return DownloadTarget{.folder = dir_.path(),
                          .name = name,
                          .partial_name = name + ".~part",
                          .expected_size = size};
  }
  DownloadResult Get(const std::string& name, std::optional<uint64_t> size = std::nullopt) {
    return service_.Download(Fetch(name), Target(name, size), callback_);
  }
  // The path of `name` as the service names it in messages: the folder,
  // then the name's components, with this system's separator.
  std::string Shown(const std::string& name) const {
    return Utf8Of((dir_.path() / PathFromUtf8(name)).make_preferred());
  }
  // Nothing under the final name, nor under the partial one.
  void ExpectNothingLeft(const std::string& name) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.path() / name))) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.path() / (name + ".~part")))) << name;
  }

  test::HttpServer server_;
  test::TempDir dir_;
  std::atomic<bool> abort_{false};
  TransferCallback callback_{abort_};
  DownloadService service_;
};

// The final name gets the body only once it is complete. A body larger
// than the write buffer goes to the partial name first and is renamed; one
// that fits is written under its name once, at the end, and no partial
// file is made for it (one file made and renamed fewer apiece on a release
// of many small files).
TEST_F(DownloadServiceTest, SavesTheBodyUnderItsNameOnlyAtTheEnd) {
  // The partial name comes from the caller: "<name>.part" may be a file of
  // its own, and stays untouched.
  dir_.Write("data.cab.part", "another catalogue row");
  for (const size_t size : {size_t{3'000'000}, size_t{300'000}}) {
    SCOPED_TRACE(size);
    const std::string body = test::RandomBytes(size, 7);
    server_.Serve("1.0/data.cab", body);
    FileWatchingSink partial(dir_.path() / "data.cab.~part");
    FileWatchingSink final_name(dir_.path() / "data.cab");
    TeeSink both(partial, final_name);
    callback_.Attach(&both);

    const DownloadResult result =
        service_.Download(Fetch("1.0/data.cab"), Target("data.cab", body.size()), callback_);
    ASSERT_TRUE(result.Ok()) << result.reason;
    EXPECT_EQ(result.http_status, 200);
    EXPECT_EQ(dir_.Read("data.cab"), body);
    EXPECT_EQ(partial.seen, size > (1u << 20));
    // Whenever the final name was there, it held the whole body.
    EXPECT_TRUE(final_name.seen);
    EXPECT_EQ(final_name.largest, body.size());
    EXPECT_EQ(final_name.smallest, body.size());
    EXPECT_EQ(dir_.Read("data.cab.part"), "another catalogue row");
    EXPECT_FALSE(fs::exists(dir_.path() / "data.cab.~part"));
    EXPECT_EQ(callback_.BytesSoFar(), body.size());
    EXPECT_FALSE(callback_.TransferRunning());
    fs::remove(dir_.path() / "data.cab");
  }
  EXPECT_EQ(server_.Requests("1.0/data.cab"), 2);
}

// A writer that lags holds its transfer back without losing or repeating
// a byte. On Linux plain HTTP carries one transfer per connection, so each
// service drives its own on its own thread (the hub's shared connections
// are tested over TLS, where transfers go through its loop); on Windows
// the services share the hub's WinHTTP session, whose cap on connections
// per server Wine does not keep (a run holds them to N by running N
// downloads).
TEST_F(DownloadServiceTest, ServicesOnOneHubLoseNothingToSlowWriters) {
  constexpr int kFiles = 4;
  for (int i = 0; i < kFiles; ++i) {
    server_.Serve("f" + std::to_string(i), test::RandomBytes(3'000'000, 40 + i));
  }
  ConnectionHub hub(2);
  std::vector<SlowWriter> writers(kFiles);
  const std::vector<DownloadResult> results = test::DownloadsAtOnce(
      hub, kFiles, abort_, [&](DownloadService& service, TransferCallback& callback, int i) {
        DownloadTarget target = Target("f" + std::to_string(i), 3'000'000);
        target.written = &writers[static_cast<size_t>(i)];
        return service.Download(Fetch(target.name), target, callback);
      });
  for (int i = 0; i < kFiles; ++i) {
    const auto at = static_cast<size_t>(i);
    ASSERT_TRUE(results[at].Ok()) << results[at].reason;
    EXPECT_EQ(dir_.Read("f" + std::to_string(i)), test::RandomBytes(3'000'000, 40 + i));
    EXPECT_EQ(writers[at].added, 3'000'000u);
  }
}

TEST_F(DownloadServiceTest, ProgressRisesToOneHundredAndEmptyBodiesWork) {
  const std::string body = test::RandomBytes(300'000, 7);
  server_.Serve("data.cab", body);
  RecordingSink sink;
  callback_.Attach(&sink);
  ASSERT_TRUE(Get("data.cab").Ok());
  ASSERT_FALSE(sink.shown.empty());
  EXPECT_EQ(sink.shown.back(), 100u);
  EXPECT_TRUE(std::is_sorted(sink.shown.begin(), sink.shown.end()));

  server_.Serve("empty.txt", "");
  const DownloadResult result = Get("empty.txt", 0);
  ASSERT_TRUE(result.Ok()) << result.reason;
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "empty.txt"));
  EXPECT_EQ(fs::file_size(dir_.path() / "empty.txt"), 0u);
}

TEST_F(DownloadServiceTest, ConsecutiveDownloadsShareOneConnection) {
  for (int i = 0; i < 3; ++i) server_.Serve("f" + std::to_string(i), test::RandomBytes(5000, i));
  for (int i = 0; i < 3; ++i) {
    const DownloadResult result = Get("f" + std::to_string(i), 5000);
    ASSERT_TRUE(result.Ok()) << result.reason;
  }
  EXPECT_EQ(server_.TotalRequests(), 3);
  EXPECT_EQ(server_.Connections(), 1);
}

TEST_F(DownloadServiceTest, ServerFailuresSayWhyAndLeaveNothing) {
  DownloadResult result = Get("missing.bin");
  EXPECT_EQ(result.outcome, DownloadOutcome::kServerFailure);
  EXPECT_EQ(result.http_status, 404);
  EXPECT_EQ(result.reason, "HTTP status 404");
  ExpectNothingLeft("missing.bin");
  EXPECT_FALSE(callback_.TransferRunning());

  server_.Serve("broken.bin", "never sent");
  server_.Misbehave("broken.bin", Behaviour{.status = 500});
  result = Get("broken.bin");
  EXPECT_EQ(result.outcome, DownloadOutcome::kServerFailure);
  EXPECT_EQ(result.reason, "HTTP status 500");
  ExpectNothingLeft("broken.bin");

  server_.Serve("cut.bin", test::RandomBytes(100'000, 11));
  server_.Misbehave("cut.bin", Behaviour{.cut_after = 30'000});
  result = Get("cut.bin", 100'000);
  EXPECT_EQ(result.outcome, DownloadOutcome::kServerFailure);
  EXPECT_FALSE(result.reason.empty());
  ExpectNothingLeft("cut.bin");  // the service removes its partial file itself

  std::string closed_port_url;
  {
    test::HttpServer gone;
    closed_port_url = gone.Url() + "x.bin";
  }
  result = service_.Download(closed_port_url, Target("x.bin"), callback_);
  EXPECT_EQ(result.outcome, DownloadOutcome::kServerFailure);
  EXPECT_EQ(result.http_status, 0);
  ExpectNothingLeft("x.bin");

  server_.Serve("fine.bin", "fine");
  result = Get("fine.bin", 4);
  ASSERT_TRUE(result.Ok()) << result.reason;
  EXPECT_EQ(result.reason, "");
  EXPECT_EQ(dir_.Read("fine.bin"), "fine");
}

TEST_F(DownloadServiceTest, RetryAfterOfABusyServerIsReported) {
  server_.Serve("busy.bin", "later");
  server_.Misbehave("busy.bin", Behaviour{.status = 503, .retry_after = "120"});
  DownloadResult result = Get("busy.bin");
  EXPECT_EQ(result.reason, "HTTP status 503");
  EXPECT_EQ(result.retry_after, std::chrono::seconds(120));
  ExpectNothingLeft("busy.bin");

  // An HTTP date: the wait is what is left until then (decades here).
  server_.Misbehave("busy.bin",
                    Behaviour{.status = 429, .retry_after = "Fri, 31 Dec 2100 23:59:59 GMT"});
  result = Get("busy.bin");
  EXPECT_EQ(result.http_status, 429);
  ASSERT_TRUE(result.retry_after.has_value());
  EXPECT_GT(*result.retry_after, std::chrono::hours(24));

  // Other statuses and answers without the header carry no wait.
  server_.Misbehave("busy.bin", Behaviour{.status = 500, .retry_after = "120"});
  EXPECT_FALSE(Get("busy.bin").retry_after.has_value());
  server_.Misbehave("busy.bin", Behaviour{.status = 503});
  EXPECT_FALSE(Get("busy.bin").retry_after.has_value());
}

// A download cut at half its size with an ETag, for the resume tests.
class ResumeTest : public DownloadServiceTest {
 protected:
  void CutAtHalf(const std::string& content) {
    server_.Serve("big.bin", content);
    server_.Misbehave("big.bin", Behaviour{.cut_after = content.size() / 2, .etag = "\"v1\""});
    ASSERT_FALSE(Get("big.bin", content.size()).Ok());
    // The partial data and its validator stay for the next attempt.
    EXPECT_EQ(fs::file_size(dir_.path() / "big.bin.~part"), content.size() / 2);
    EXPECT_EQ(dir_.Read("big.bin.~part.validator"), "\"v1\"");
  }
  void ExpectOnlyTheFile(const std::string& content) {
    EXPECT_EQ(dir_.Read("big.bin"), content);
    EXPECT_FALSE(fs::exists(dir_.path() / "big.bin.~part"));
    EXPECT_FALSE(fs::exists(dir_.path() / "big.bin.~part.validator"));
  }
};

// Parts of one file, each written at its place by a download of its own.
TEST_F(ResumeTest, APartIsWrittenInPlaceOnlyWhenItIsOfTheSameFile) {
  const std::string content = test::RandomBytes(300'000, 11);
  server_.Serve("big.bin", content);
  server_.Misbehave("big.bin", Behaviour{.etag = "\"v2\""});
  const std::string holes(content.size(), 'x');
  dir_.Write("big.bin.~part", holes);
  const auto part = [&](const std::string& validator, uint64_t start, uint64_t end) {
    const std::atomic<uint64_t> stop{end};
    return service_.DownloadRange(Fetch("big.bin"),
                                  RangeTarget{.folder = dir_.path(),
                                              .partial_name = "big.bin.~part",
                                              .validator = validator,
                                              .start = start,
                                              .end = &stop,
                                              .file_size = content.size()},
                                  callback_);
  };
  // Asked under the file's old validator, the server sends the new file
  // whole: nothing of it is written.
  const DownloadResult changed = part("\"v1\"", 1000, 5000);
  EXPECT_TRUE(changed.range_refused) << changed.reason;
  EXPECT_TRUE(dir_.Read("big.bin.~part") == holes);
  // Under its own validator the part lands at its place, nothing around it.
  const DownloadResult fits = part("\"v2\"", 1000, 5000);
  ASSERT_TRUE(fits.Ok()) << fits.reason;
  EXPECT_EQ(server_.LastRange("big.bin"), "bytes=1000-4999");
  EXPECT_TRUE(dir_.Read("big.bin.~part") ==
              holes.substr(0, 1000) + content.substr(1000, 4000) + holes.substr(5000));

  // A whole download told to stop at the file's end is simply complete.
  const std::atomic<uint64_t> at_end{content.size()};
  DownloadTarget whole = Target("whole.bin", content.size());
  whole.stop_at = &at_end;
  server_.Serve("whole.bin", content);
  const DownloadResult complete = service_.Download(Fetch("whole.bin"), whole, callback_);
  EXPECT_TRUE(complete.Ok() && !complete.stopped_at_range) << complete.reason;
  EXPECT_TRUE(dir_.Read("whole.bin") == content);

  // The map of missing parts comes back as kept; one that does not fit the
  // file is no map, and a whole download then starts the file over.
  DownloadTarget target = Target("big.bin", content.size());
  ASSERT_TRUE(service_.SaveParts(target, {"\"v2\"", {{0, 1000}, {5000, 300'000}}}));
  const auto kept = service_.LoadParts(target);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->missing,
            (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1000}, {5000, 300'000}}));
  for (const std::string bad : {"\"v2\"\nparts 5000-300000 0-1000\n", "\"v2\"\nparts 0-300001\n",
                                "\"v2\"\nparts 10-10\n", "W/\"v2\"\nparts 0-10\n"}) {
    dir_.Write("big.bin.~part.validator", bad);
    EXPECT_FALSE(service_.LoadParts(target).has_value()) << bad;
  }
  ASSERT_TRUE(Get("big.bin", content.size()).Ok());
  EXPECT_TRUE(server_.LastRange("big.bin").empty());
  ExpectOnlyTheFile(content);
}

TEST_F(ResumeTest, ACutDownloadFetchesOnlyTheMissingPart) {
  const std::string content = test::RandomBytes(200'000, 30);
  CutAtHalf(content);
  server_.Misbehave("big.bin", Behaviour{.etag = "\"v1\""});
  RecordingSink sink;
  callback_.Attach(&sink);
  const uint64_t received_before = callback_.BytesReceived();
  const DownloadResult result = Get("big.bin", content.size());
  callback_.Attach(nullptr);
  ASSERT_TRUE(result.Ok()) << result.reason;
  EXPECT_EQ(server_.LastRange("big.bin"), "bytes=100000-");
  // Only the bytes that came over the network count as received.
  EXPECT_EQ(callback_.BytesReceived() - received_before, 100'000u);
  ExpectOnlyTheFile(content);
  // Progress counts the whole file: once bytes move it never shows less than half.
  ASSERT_FALSE(sink.shown.empty());
  for (uint32_t percent : sink.shown) EXPECT_TRUE(percent == 0 || percent >= 50) << percent;
  EXPECT_EQ(sink.shown.back(), 100u);
}

// HTTP forbids a weak ETag in If-Range, and with one the date may not
// stand in: such a file is fetched whole again, never continued.
TEST_F(ResumeTest, AWeakValidatorIsNeverSentBack) {
  const std::string content = test::RandomBytes(200'000, 37);
  server_.Serve("big.bin", content);
  server_.Misbehave("big.bin", Behaviour{.cut_after = 100'000, .etag = "W/\"v1\""});
  EXPECT_FALSE(Get("big.bin", content.size()).Ok());
  ExpectNothingLeft("big.bin");
  EXPECT_FALSE(fs::exists(dir_.path() / "big.bin.~part.validator"));

  // Nor is one planted beside a partial file by an earlier version.
  dir_.Write("big.bin.~part", content.substr(0, 100'000));
  dir_.Write("big.bin.~part.validator", "W/\"v1\"");
  server_.Misbehave("big.bin", Behaviour{.etag = "W/\"v1\""});
  ASSERT_TRUE(Get("big.bin", content.size()).Ok());
  EXPECT_EQ(server_.LastRange("big.bin"), "");
  EXPECT_EQ(server_.LastHeader("big.bin", "If-Range"), "");
  ExpectOnlyTheFile(content);
}

TEST_F(ResumeTest, AChangedFileIsFetchedWholeAgain) {
  const std::string old_content = test::RandomBytes(200'000, 31);
  const std::string new_content = test::RandomBytes(200'000, 32);
  CutAtHalf(old_content);
  server_.Serve("big.bin", new_content);
  server_.Misbehave("big.bin", Behaviour{.etag = "\"v2\""});
  const DownloadResult result = Get("big.bin", new_content.size());
  ASSERT_TRUE(result.Ok()) << result.reason;
  EXPECT_EQ(server_.LastRange("big.bin"), "bytes=100000-");  // asked, but the ETag differs
  ExpectOnlyTheFile(new_content);
}

// A server that compares no validators (another mirror's copy) answers the
// Range of a kept part with the rest of its own version: nothing is
// spliced, and the next attempt starts over.
TEST_F(ResumeTest, TheRestOfAnotherVersionIsNeverSpliced) {
  const std::string old_content = test::RandomBytes(200'000, 38);
  const std::string new_content = test::RandomBytes(200'000, 39);
  CutAtHalf(old_content);
  server_.Serve("big.bin", new_content);
  server_.Misbehave("big.bin", Behaviour{.etag = "\"v2\"", .ignore_if_range = true});
  const DownloadResult refused = Get("big.bin", new_content.size());
  EXPECT_FALSE(refused.Ok());
  EXPECT_EQ(refused.reason, "the server sent the rest of another version of the file");
  ExpectNothingLeft("big.bin");
  ASSERT_TRUE(Get("big.bin", new_content.size()).Ok());
  ExpectOnlyTheFile(new_content);
}

TEST_F(ResumeTest, AServerWithoutRangesSendsTheWholeFile) {
  const std::string content = test::RandomBytes(200'000, 33);
  CutAtHalf(content);
  server_.Misbehave("big.bin", Behaviour{.etag = "\"v1\"", .ignore_range = true});
  const DownloadResult result = Get("big.bin", content.size());
  ASSERT_TRUE(result.Ok()) << result.reason;
  ExpectOnlyTheFile(content);
}

TEST_F(ResumeTest, APartialFileThatIsALinkIsNeverContinued) {
  SKIP_WITHOUT_POSIX_FILES();
  const std::string content = test::RandomBytes(200'000, 35);
  test::TempDir elsewhere;
  elsewhere.Write("victim", "keep me");
  fs::create_symlink(elsewhere.path() / "victim", dir_.path() / "big.bin.~part");
  dir_.Write("big.bin.~part.validator", "\"v1\"");
  server_.Serve("big.bin", content);
  server_.Misbehave("big.bin", Behaviour{.etag = "\"v1\""});
  ASSERT_TRUE(Get("big.bin", content.size()).Ok());
  EXPECT_EQ(server_.LastRange("big.bin"), "");
  EXPECT_EQ(elsewhere.Read("victim"), "keep me");
  ExpectOnlyTheFile(content);
}

TEST_F(ResumeTest, WithoutAValidatorNothingIsResumed) {
  const std::string content = test::RandomBytes(200'000, 34);
  server_.Serve("big.bin", content);
  server_.Misbehave("big.bin", Behaviour{.cut_after = 100'000});
  EXPECT_FALSE(Get("big.bin", content.size()).Ok());
  ExpectNothingLeft("big.bin");
  // A partial file planted without a validator is started over, never continued.
  dir_.Write("big.bin.~part", std::string(100'000, 'x'));
  server_.Behave("big.bin");
  ASSERT_TRUE(Get("big.bin", content.size()).Ok());
  EXPECT_EQ(server_.LastRange("big.bin"), "");
  ExpectOnlyTheFile(content);
}

// What a validator file is for: a body that ends early keeps its data and
// validator, a complete one leaves neither, and a small one never writes
// its validator while it flows.
TEST_F(ResumeTest, AValidatorIsWrittenOnlyWhenItsDataMayStay) {
  const std::string content = test::RandomBytes(300'000, 36);
  server_.Serve("big.bin", content);
  server_.Misbehave("big.bin", Behaviour{.etag = "\"v1\""});
  FileWatchingSink sink(dir_.path() / "big.bin.~part.validator");
  callback_.Attach(&sink);
  ASSERT_TRUE(Get("big.bin", content.size()).Ok());
  callback_.Attach(nullptr);
  EXPECT_FALSE(sink.seen);
  ExpectOnlyTheFile(content);
}

// Copies the partial file and its validator aside once the transfer is
// past `percent`, as a kill at that moment would have left them.
class SnapshotSink : public ProgressSink {
 public:
  SnapshotSink(fs::path folder, fs::path aside, uint32_t percent)
      : folder_(std::move(folder)), aside_(std::move(aside)), percent_(percent) {}
  void ShowFileProgress(uint32_t percent) override {
    if (taken || percent < percent_) return;
    taken = true;
    for (const char* name : {"big.bin.~part", "big.bin.~part.validator"}) {
      std::error_code missing;
      fs::copy_file(folder_ / name, aside_ / name, missing);
    }
  }
  bool taken = false;

 private:
  fs::path folder_, aside_;
  uint32_t percent_;
};

TEST_F(ResumeTest, ALargeBodyCanBeResumedAfterAKill) {
  const std::string content = test::RandomBytes(3 * 1024 * 1024, 37);
  server_.Serve("big.bin", content);
  server_.Misbehave("big.bin", Behaviour{.etag = "\"v1\""});
  test::TempDir aside;
  SnapshotSink sink(dir_.path(), aside.path(), 60);
  callback_.Attach(&sink);
  ASSERT_TRUE(Get("big.bin", content.size()).Ok());
  callback_.Attach(nullptr);
  ASSERT_TRUE(sink.taken);
  ExpectOnlyTheFile(content);

  // The folder as the kill left it: the validator was already beside the data.
  ASSERT_EQ(aside.Read("big.bin.~part.validator"), "\"v1\"");
  const uintmax_t kept = fs::file_size(aside.path() / "big.bin.~part");
  ASSERT_GT(kept, 0u);
  fs::remove(dir_.path() / "big.bin");
  for (const char* name : {"big.bin.~part", "big.bin.~part.validator"}) {
    fs::copy_file(aside.path() / name, dir_.path() / name);
  }
  ASSERT_TRUE(Get("big.bin", content.size()).Ok());
  EXPECT_EQ(server_.LastRange("big.bin"), "bytes=" + std::to_string(kept) + "-");
  ExpectOnlyTheFile(content);
}

TEST_F(ResumeTest, AnAbortedDownloadContinuesWhereItStopped) {
  const std::string content = test::RandomBytes(200'000, 38);
  server_.Serve("big.bin", content);
  server_.Misbehave("big.bin",
                    Behaviour{.trickle = std::chrono::milliseconds(5), .etag = "\"v1\""});
  AbortingSink sink(abort_);
  callback_.Attach(&sink);
  ASSERT_EQ(Get("big.bin", content.size()).outcome, DownloadOutcome::kAborted);
  callback_.Attach(nullptr);
  abort_ = false;
  const uintmax_t kept = fs::file_size(dir_.path() / "big.bin.~part");
  ASSERT_GT(kept, 0u);
  EXPECT_EQ(dir_.Read("big.bin.~part.validator"), "\"v1\"");

  server_.Misbehave("big.bin", Behaviour{.etag = "\"v1\""});
  ASSERT_TRUE(Get("big.bin", content.size()).Ok());
  EXPECT_EQ(server_.LastRange("big.bin"), "bytes=" + std::to_string(kept) + "-");
  ExpectOnlyTheFile(content);
}

// The kept data is replaced by a changed file's, cut again: the validator
// beside it must be the new file's, never the one the old data had.
TEST_F(ResumeTest, AChangedFileCutAgainKeepsTheNewValidator) {
  const std::string old_content = test::RandomBytes(200'000, 39);
  const std::string new_content = test::RandomBytes(200'000, 40);
  CutAtHalf(old_content);
  server_.Serve("big.bin", new_content);
  server_.Misbehave("big.bin", Behaviour{.cut_after = 50'000, .etag = "\"v2\""});
  ASSERT_FALSE(Get("big.bin", new_content.size()).Ok());
  EXPECT_EQ(fs::file_size(dir_.path() / "big.bin.~part"), 50'000u);
  EXPECT_EQ(dir_.Read("big.bin.~part.validator"), "\"v2\"");

  server_.Misbehave("big.bin", Behaviour{.etag = "\"v2\""});
  ASSERT_TRUE(Get("big.bin", new_content.size()).Ok());
  EXPECT_EQ(server_.LastRange("big.bin"), "bytes=50000-");
  ExpectOnlyTheFile(new_content);
}

TEST_F(DownloadServiceTest, FailedAttemptLeavesAnEarlierFileUntouched) {
  dir_.Write("Setup.exe", "the old, complete file");
  server_.Serve("Setup.exe", test::RandomBytes(50'000, 3));
  server_.Misbehave("Setup.exe", Behaviour{.cut_after = 20'000});

  EXPECT_FALSE(Get("Setup.exe", 50'000).Ok());
  EXPECT_EQ(dir_.Read("Setup.exe"), "the old, complete file");
}

TEST_F(DownloadServiceTest, StalledTransferFails) {
  server_.Serve("stall.bin", test::RandomBytes(10'000, 5));
  server_.Misbehave("stall.bin", Behaviour{.stall = std::chrono::seconds(60)});
  service_.SetStallTimeout(std::chrono::seconds(2));

  const DownloadResult result = Get("stall.bin");
  EXPECT_EQ(result.outcome, DownloadOutcome::kServerFailure);
  EXPECT_EQ(result.reason, "no data for 2 s");
  ExpectNothingLeft("stall.bin");
  server_.Stop();
}

// A server trickling a few bytes now and then is as good as a silent one:
// less than the stall bytes within the stall timeout fails the transfer.
TEST_F(DownloadServiceTest, ATrickleCountsAsAStall) {
  server_.Serve("slow.bin", test::RandomBytes(20'000, 6));
  server_.Misbehave("slow.bin",
                    Behaviour{.trickle = std::chrono::milliseconds(100), .trickle_bytes = 20});
  service_.SetStallTimeout(std::chrono::seconds(1));
  service_.SetStallBytes(1024);

  const DownloadResult result = Get("slow.bin", 20'000);
  EXPECT_EQ(result.outcome, DownloadOutcome::kServerFailure);
  EXPECT_EQ(result.reason, "less than 1024 bytes in 1 s");
  EXPECT_FALSE(result.permanent);
  ExpectNothingLeft("slow.bin");
  server_.Stop();
}

TEST_F(DownloadServiceTest, SilentServerStillKeepsTheFaceAliveAndAbortEndsIt) {
  // The stall timeout stays long: only the abort can end this transfer, and
  // only the reports made while nothing arrives can deliver it.
  service_.SetStallTimeout(std::chrono::seconds(60));
  server_.Serve("quiet.bin", "never sent");
  server_.Misbehave("quiet.bin", Behaviour{.silence = std::chrono::hours(1)});
  // Counts the calls made once the server holds the request and says nothing.
  int silent_calls = 0;
  callback_.SetIdleHook([&] {
    if (server_.Requests("quiet.bin") == 1 && ++silent_calls == 5) abort_ = true;
  });

  const DownloadResult result = Get("quiet.bin");
  EXPECT_EQ(result.outcome, DownloadOutcome::kAborted);
  EXPECT_EQ(silent_calls, 5);
  ExpectNothingLeft("quiet.bin");
  EXPECT_FALSE(callback_.TransferRunning());
  server_.Stop();
}

TEST_F(DownloadServiceTest, AbortStopsATransferInFlight) {
  const std::string body = test::RandomBytes(1024 * 1024, 9);
  server_.Serve("slow.bin", body);
  server_.Misbehave("slow.bin", Behaviour{.trickle = std::chrono::milliseconds(20)});
  AbortingSink sink(abort_);
  callback_.Attach(&sink);

  const DownloadResult result = Get("slow.bin", body.size());
  EXPECT_EQ(result.outcome, DownloadOutcome::kAborted);
  EXPECT_EQ(result.reason, "aborted");
  ExpectNothingLeft("slow.bin");
  EXPECT_GT(callback_.BytesSoFar(), 0u);
  EXPECT_LT(callback_.BytesSoFar(), body.size());
  EXPECT_FALSE(callback_.TransferRunning());
  server_.Stop();
}

TEST_F(DownloadServiceTest, AbortBeforeTheStartFetchesNothing) {
  server_.Serve("a.bin", "content");
  abort_ = true;
  EXPECT_EQ(Get("a.bin").outcome, DownloadOutcome::kAborted);
  EXPECT_EQ(server_.TotalRequests(), 0);
  ExpectNothingLeft("a.bin");
}

TEST_F(DownloadServiceTest, ABodyOfTheWrongSizeStopsAtOnce) {
  // Announced with a length that differs: nothing is written at all.
  server_.Serve("long.bin", test::RandomBytes(300'000, 4));
  DownloadResult result = Get("long.bin", 6);
  EXPECT_EQ(result.outcome, DownloadOutcome::kServerFailure);
  EXPECT_EQ(result.reason, "the server announced 300000 bytes where the catalogue says 6");
  ExpectNothingLeft("long.bin");

  // No length announced: the transfer stops at the first byte too many,
  // and the partial file never holds more than the expected size.
  constexpr uint64_t kExpected = 3 * 1024 * 1024;
  server_.Misbehave("endless.bin", Behaviour{.chunked = true, .filler = size_t{300'000'000}});
  FileWatchingSink sink(dir_.path() / "endless.bin.~part");
  callback_.Attach(&sink);
  result = Get("endless.bin", kExpected);
  EXPECT_EQ(result.outcome, DownloadOutcome::kServerFailure);
  EXPECT_TRUE(Contains(result.reason, "where the catalogue says 3145728")) << result.reason;
  EXPECT_TRUE(sink.seen);
  EXPECT_LE(sink.largest, kExpected);
  ExpectNothingLeft("endless.bin");
  callback_.Attach(nullptr);

  // No length announced and too short a body: fails once it ends.
  server_.Serve("short.bin", "four");
  server_.Misbehave("short.bin", Behaviour{.chunked = true});
  result = Get("short.bin", 6);
  EXPECT_EQ(result.outcome, DownloadOutcome::kServerFailure);
  EXPECT_EQ(result.reason, "the server sent 4 bytes where the catalogue says 6");
  ExpectNothingLeft("short.bin");

  // The same body without an expected size is fine.
  EXPECT_TRUE(Get("short.bin").Ok());
}

TEST_F(DownloadServiceTest, ABodyOverTheSizeLimitStopsAtOnce) {
  auto limited = [this](const std::string& name) {
    DownloadTarget target = Target(name);
    target.size_limit = 4096;
    return service_.Download(Fetch(name), target, callback_);
  };
  // Announced larger than the limit: nothing is written at all.
  server_.Serve("big.sig", test::RandomBytes(300'000, 5));
  DownloadResult result = limited("big.sig");
  EXPECT_EQ(result.outcome, DownloadOutcome::kServerFailure);
  EXPECT_TRUE(result.too_large);
  EXPECT_EQ(result.reason, "the server sent more than 4096 bytes, the most this file may have");
  ExpectNothingLeft("big.sig");

  // No length announced: the transfer stops at the first byte too many.
  server_.Misbehave("endless.sig", Behaviour{.chunked = true, .filler = size_t{300'000'000}});
  FileWatchingSink sink(dir_.path() / "endless.sig.~part");
  callback_.Attach(&sink);
  result = limited("endless.sig");
  callback_.Attach(nullptr);
  EXPECT_TRUE(result.too_large);
  EXPECT_LE(sink.largest, 4096u);
  ExpectNothingLeft("endless.sig");

  // Up to the limit, announced or not, a body is fine, and other failures
  // are not "too large".
  server_.Serve("fits.sig", std::string(4096, 's'));
  EXPECT_TRUE(limited("fits.sig").Ok());
  server_.Misbehave("fits.sig", Behaviour{.chunked = true});
  EXPECT_TRUE(limited("fits.sig").Ok());
  result = limited("absent.sig");
  EXPECT_EQ(result.http_status, 404);
  EXPECT_FALSE(result.too_large);
}

TEST_F(DownloadServiceTest, FollowsRedirects) {
  server_.Serve("mirror/real.bin", "moved content");
  server_.Misbehave("old.bin", Behaviour{.redirect_to = Fetch("mirror/real.bin")});

  const DownloadResult result = Get("old.bin", 13);
  ASSERT_TRUE(result.Ok()) << result.reason;
  EXPECT_EQ(dir_.Read("old.bin"), "moved content");
  EXPECT_EQ(server_.Requests("old.bin"), 1);
  EXPECT_EQ(server_.Requests("mirror/real.bin"), 1);

  // A Location relative to the server or to the redirecting file's folder.
  server_.Misbehave("here.bin", Behaviour{.redirect_to = "/mirror/real.bin"});
  server_.Misbehave("deep/up.bin", Behaviour{.redirect_to = "../mirror/./real.bin"});
  for (const char* name : {"here.bin", "deep/up.bin"}) {
    const DownloadResult relative = Get(name, 13);
    ASSERT_TRUE(relative.Ok()) << name << ": " << relative.reason;
    EXPECT_EQ(dir_.Read(name), "moved content");
  }
  EXPECT_EQ(server_.Requests("mirror/real.bin"), 3);
}

TEST_F(DownloadServiceTest, RedirectsLeadOnlyToTheWebAndNotForever) {
  // Anywhere but http and https is refused, a local file above all.
  server_.Misbehave("ftp.bin", Behaviour{.redirect_to = "ftp://127.0.0.1/x.bin"});
  server_.Misbehave("local.bin", Behaviour{.redirect_to = "file:///etc/hosts"});
  for (const char* name : {"ftp.bin", "local.bin"}) {
    const DownloadResult result = Get(name);
    EXPECT_EQ(result.outcome, DownloadOutcome::kServerFailure) << name;
    EXPECT_EQ(result.http_status, 302) << name;
    ExpectNothingLeft(name);
    // Refused before anything goes there, and for good.
    EXPECT_TRUE(result.permanent) << name;
    EXPECT_TRUE(Contains(result.reason, "which is neither http nor https")) << result.reason;
    EXPECT_EQ(server_.Requests(name), 1) << name;
  }

  // A redirect to itself is followed ten times, then given up.
  server_.Misbehave("loop.bin", Behaviour{.redirect_to = "/loop.bin"});
  const DownloadResult result = Get("loop.bin");
  EXPECT_EQ(result.outcome, DownloadOutcome::kServerFailure);
  EXPECT_EQ(server_.Requests("loop.bin"), 11);
  ExpectNothingLeft("loop.bin");
}

// A cache on the way must fetch afresh or revalidate: asked of the
// catalogue and of a file refetched after a failed check.
TEST_F(DownloadServiceTest, PastCachesAsksEveryCacheOnTheWayToRevalidate) {
  server_.Serve("FileList.txt", "catalogue");
  DownloadTarget target = Target("FileList.txt");
  target.past_caches = true;
  ASSERT_TRUE(service_.Download(Fetch("FileList.txt"), target, callback_).Ok());
  EXPECT_EQ(server_.LastHeader("FileList.txt", "Cache-Control"), "no-cache");
  EXPECT_EQ(server_.LastHeader("FileList.txt", "Pragma"), "no-cache");

  // An ordinary download lets a cache answer.
  ASSERT_TRUE(Get("FileList.txt").Ok());
  EXPECT_EQ(server_.LastHeader("FileList.txt", "Cache-Control"), "");
  EXPECT_EQ(server_.LastHeader("FileList.txt", "Pragma"), "");
}

// Nothing asks for a compressed body, so one that comes is refused at its
// headers, named, and not tried again.
TEST_F(DownloadServiceTest, ACompressedBodyIsRefusedAndNamed) {
  server_.Serve("big.bin", test::RandomBytes(300'000, 8));
  server_.Misbehave("big.bin", Behaviour{.content_encoding = "gzip"});
  const DownloadResult result = Get("big.bin", 300'000);
  EXPECT_EQ(result.outcome, DownloadOutcome::kServerFailure);
  EXPECT_TRUE(result.permanent);
  EXPECT_TRUE(Contains(result.reason, "Content-Encoding: gzip")) << result.reason;
  ExpectNothingLeft("big.bin");

  // "identity" is no encoding at all.
  server_.Misbehave("big.bin", Behaviour{.content_encoding = "identity"});
  EXPECT_TRUE(Get("big.bin", 300'000).Ok());
}

#ifndef _WIN32
// The proxy is named when it cannot be reached; no_proxy leaves it out.
TEST_F(DownloadServiceTest, ADeadProxyIsNamed) {
  std::string dead_port;
  {
    test::HttpServer gone;
    dead_port = std::to_string(gone.Port());
  }
  server_.Serve("a.bin", "through");
  {
    const test::ScopedEnv proxy("http_proxy", "http://user:secret@127.0.0.1:" + dead_port);
    const test::ScopedEnv no_bypass("no_proxy", nullptr);
    const test::ScopedEnv no_bypass_upper("NO_PROXY", nullptr);
    const DownloadResult result = Get("a.bin");
    EXPECT_EQ(result.outcome, DownloadOutcome::kServerFailure);
    EXPECT_TRUE(Contains(result.reason, "cannot reach the proxy http://127.0.0.1:" + dead_port))
        << result.reason;
    EXPECT_FALSE(Contains(result.reason, "secret")) << result.reason;
    EXPECT_EQ(server_.Requests("a.bin"), 0);

    const test::ScopedEnv bypass("no_proxy", "localhost,127.0.0.1");
    ASSERT_TRUE(Get("a.bin").Ok());
  }
  EXPECT_EQ(server_.Requests("a.bin"), 1);
}

// A proxy that wants a login is named as such, not shown as the server's error.
TEST_F(DownloadServiceTest, AProxyAskingForALoginIsNamed) {
  test::HttpServer proxy;
  proxy.Misbehave("a.bin", Behaviour{.status = 407});
  const test::ScopedEnv use_proxy("http_proxy", proxy.Url());
  const test::ScopedEnv no_bypass("no_proxy", nullptr);
  const test::ScopedEnv no_bypass_upper("NO_PROXY", nullptr);
  server_.Serve("a.bin", "through");
  const DownloadResult result = Get("a.bin");
  EXPECT_EQ(result.outcome, DownloadOutcome::kServerFailure);
  EXPECT_EQ(result.reason, "the proxy " + proxy.Url() + " asks for a login (HTTP status 407)");
  EXPECT_EQ(proxy.Requests("a.bin"), 1);
  EXPECT_EQ(server_.Requests("a.bin"), 0);
}
#endif

TEST_F(DownloadServiceTest, NamesAreEncodedOnTheWireAndFoldersCreated) {
  server_.Serve("1.0/Sub Dir/a file#1.bin", "spaced");
  const DownloadResult result = service_.Download(
      Fetch("1.0/Sub Dir/a file#1.bin"), Target("Sub Dir\\deeper/a file#1.bin"), callback_);
  ASSERT_TRUE(result.Ok()) << result.reason;
  EXPECT_EQ(server_.Requests("1.0/Sub Dir/a file#1.bin"), 1);
  EXPECT_EQ(dir_.Read("Sub Dir/deeper/a file#1.bin"), "spaced");

  // Names outside ASCII travel as UTF-8, on the wire and to the disk.
  const std::string name = "caf\xC3\xA9 \xE2\x82\xAC.bin";
  server_.Serve("1.0/" + name, "unicode");
  ASSERT_TRUE(service_.Download(Fetch("1.0/" + name), Target(name), callback_).Ok());
  EXPECT_EQ(server_.Requests("1.0/" + name), 1);
  EXPECT_EQ(fs::file_size(dir_.path() / PathFromUtf8(name)), 7u);
}

TEST_F(DownloadServiceTest, FileUrls) {
  const fs::path source = dir_.Write("source dir/Readme 1.txt", "local bytes");
  DownloadResult result =
      service_.Download("file://" + Utf8Of(source), Target("out/Readme.txt"), callback_);
  ASSERT_TRUE(result.Ok()) << result.reason;
  EXPECT_EQ(dir_.Read("out/Readme.txt"), "local bytes");

  result = service_.Download("file://" + Utf8Of(dir_.path() / "nope.txt"),
                             Target("out/missing.txt"), callback_);
  EXPECT_EQ(result.outcome, DownloadOutcome::kServerFailure);
  ExpectNothingLeft("out/missing.txt");
}

TEST_F(DownloadServiceTest, NothingIsWrittenThroughALinkBelowTheFolder) {
  SKIP_WITHOUT_POSIX_FILES();
  test::TempDir outside;
  outside.Write("victim.txt", "precious");
  server_.Serve("evil.txt", "payload");
  server_.Serve("victim.txt", "fresh body");

  // A folder below the download folder that leads elsewhere is refused.
  fs::create_directory_symlink(outside.path(), dir_.path() / "link");
  DownloadResult result = service_.Download(Fetch("evil.txt"), Target("link/evil.txt"), callback_);
  EXPECT_EQ(result.outcome, DownloadOutcome::kLocalFailure);
  EXPECT_TRUE(Contains(result.reason, "\"" + (dir_.path() / "link").string() + "\""))
      << result.reason;
  EXPECT_FALSE(fs::exists(outside.path() / "evil.txt"));
  EXPECT_FALSE(fs::exists(outside.path() / "evil.txt.~part"));

  // A link planted under the partial name is replaced, its target untouched.
  fs::create_symlink(outside.path() / "victim.txt", dir_.path() / "victim.txt.~part");
  result = Get("victim.txt", 10);
  ASSERT_TRUE(result.Ok()) << result.reason;
  EXPECT_EQ(dir_.Read("victim.txt"), "fresh body");
  EXPECT_EQ(outside.Read("victim.txt"), "precious");

  // The download folder itself may be a link.
  fs::create_directory_symlink(dir_.path(), outside.path() / "folder-link");
  result = service_.Download(
      Fetch("evil.txt"),
      DownloadTarget{.folder = outside.path() / "folder-link", .name = "e", .partial_name = "e~"},
      callback_);
  ASSERT_TRUE(result.Ok()) << result.reason;
  EXPECT_EQ(dir_.Read("e"), "payload");
}

// The service keeps the folder open between downloads, yet each download
// goes where the folder's path leads at that moment.
TEST_F(DownloadServiceTest, DownloadsFollowTheFolderPathWhenItChanges) {
  SKIP_WITHOUT_POSIX_FILES();
  for (const char* name : {"a", "b", "c"}) server_.Serve(name, std::string("body ") + name);
  test::TempDir other;
  const fs::path folder = other.path() / "folder";
  const auto get_into_folder = [&](const std::string& name) {
    return service_.Download(
        Fetch(name), DownloadTarget{.folder = folder, .name = name, .partial_name = name + "~"},
        callback_);
  };
  fs::create_directories(dir_.path() / "one");
  fs::create_directories(dir_.path() / "two");
  fs::create_directory_symlink(dir_.path() / "one", folder);
  ASSERT_TRUE(get_into_folder("a").Ok());
  EXPECT_EQ(dir_.Read("one/a"), "body a");

  fs::remove(folder);
  fs::create_directory_symlink(dir_.path() / "two", folder);
  ASSERT_TRUE(get_into_folder("b").Ok());
  EXPECT_EQ(dir_.Read("two/b"), "body b");
  EXPECT_FALSE(fs::exists(dir_.path() / "one/b"));

  // A folder removed meanwhile is made again.
  fs::remove(folder);
  ASSERT_TRUE(get_into_folder("c").Ok());
  EXPECT_EQ(other.Read("folder/c"), "body c");
  EXPECT_FALSE(fs::exists(dir_.path() / "two/c"));
}

// Local faults: reported as such, naming the path, with nothing left over.
TEST_F(DownloadServiceTest, LocalFaultsNameThePath) {
  server_.Serve("a.bin", "content");
  dir_.Write("plain", "a file where a folder is needed");
  DownloadResult result = service_.Download(Fetch("a.bin"), Target("plain/a.bin"), callback_);
  EXPECT_EQ(result.outcome, DownloadOutcome::kLocalFailure);
  EXPECT_TRUE(Contains(result.reason, Shown("plain"))) << result.reason;
  EXPECT_TRUE(Contains(result.reason, std::strerror(ENOTDIR))) << result.reason;

#ifdef _WIN32
  const std::string long_name(256, 'n');  // one more than a name may have
#else
  const std::string long_name(NAME_MAX + 1, 'n');
#endif
  result = service_.Download(Fetch("a.bin"), Target(long_name + "/a.bin"), callback_);
  EXPECT_EQ(result.outcome, DownloadOutcome::kLocalFailure);
  EXPECT_TRUE(Contains(result.reason, Shown(long_name))) << result.reason;
#ifndef _WIN32  // Windows words this cause in a message of its own
  EXPECT_TRUE(Contains(result.reason, std::strerror(ENAMETOOLONG))) << result.reason;
#endif

  // A folder in the way of the final name: the rename fails.
  server_.Serve("blocked", "content");
  dir_.Write("blocked/occupant", "a folder in the way");
  result = Get("blocked");
  EXPECT_EQ(result.outcome, DownloadOutcome::kLocalFailure);
  EXPECT_TRUE(Contains(result.reason, "rename")) << result.reason;
  EXPECT_TRUE(Contains(result.reason, Shown("blocked"))) << result.reason;
  EXPECT_TRUE(fs::is_directory(dir_.path() / "blocked"));
  EXPECT_FALSE(fs::exists(dir_.path() / "blocked.~part"));

  // A partial name that is the final name would destroy the file it replaces.
  dir_.Write("same", "old");
  server_.Serve("same", "new");
  result = service_.Download(
      Fetch("same"),
      DownloadTarget{.folder = dir_.path(), .name = "same", .partial_name = "./same"}, callback_);
  EXPECT_EQ(result.outcome, DownloadOutcome::kLocalFailure);
  EXPECT_EQ(dir_.Read("same"), "old");
  EXPECT_EQ(server_.Requests("same"), 0);
}

TEST_F(DownloadServiceTest, ReadOnlyFolderIsALocalFault) {
  SKIP_WITHOUT_POSIX_FILES();
#ifndef _WIN32
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders; see the tmpfs test";
  server_.Serve("a.bin", "content");
  fs::create_directories(dir_.path() / "locked");
  fs::permissions(dir_.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const DownloadResult result =
      service_.Download(Fetch("a.bin"), Target("locked/a.bin"), callback_);
  EXPECT_EQ(result.outcome, DownloadOutcome::kLocalFailure);
  EXPECT_TRUE(Contains(result.reason, Shown("locked/a.bin.~part"))) << result.reason;
#endif
}

#ifdef _WIN32

TEST_F(DownloadServiceTest, FullDiskAndReadOnlyFilesystemAreLocalFaults) {
  GTEST_SKIP() << "needs a small filesystem mounted in a namespace of its own (Linux)";
}

#else

// Runs `body` on a thread with a mount namespace of its own, in which a
// small tmpfs covers `where`; returns why not when this machine forbids it.
std::string WithSmallFilesystem(const fs::path& where, unsigned long flags,
                                const std::function<void()>& body) {
  std::string why_not;
  std::thread([&] {
    if (::unshare(CLONE_NEWNS) != 0) {
      why_not = std::string("unshare: ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
               ::mount("tmpfs", where.c_str(), "tmpfs", flags, "size=64k") != 0) {
      why_not = std::string("mount: ") + std::strerror(errno);
    } else {
      body();  // the namespace, and the mount with it, ends with the thread
    }
  }).join();
  return why_not;
}

TEST_F(DownloadServiceTest, FullDiskAndReadOnlyFilesystemAreLocalFaults) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small filesystem needs root";
  const fs::path small = dir_.path() / "small";
  fs::create_directories(small);
  server_.Serve("big.bin", test::RandomBytes(300'000, 2));
  DownloadResult full;
  bool left_over = true;
  std::string why_not = WithSmallFilesystem(small, 0, [&] {
    full = service_.Download(Fetch("big.bin"),
                             DownloadTarget{.folder = small,
                                            .name = "big.bin",
                                            .partial_name = "big.bin.~part",
                                            .expected_size = 300'000},
                             callback_);
    left_over = !fs::is_empty(small);
  });
  if (!why_not.empty()) GTEST_SKIP() << "cannot mount a small filesystem here: " << why_not;
  EXPECT_EQ(full.outcome, DownloadOutcome::kLocalFailure);
  // The body fits in the write buffer: it was written under its name, once.
  EXPECT_EQ(full.reason, "cannot write \"" + (small / "big.bin").string() + "\": the disk is full");
  EXPECT_FALSE(left_over);

  DownloadResult read_only;
  why_not = WithSmallFilesystem(small, MS_RDONLY, [&] {
    read_only = service_.Download(
        Fetch("big.bin"),
        DownloadTarget{.folder = small, .name = "sub/b", .partial_name = "sub/b~"}, callback_);
  });
  ASSERT_EQ(why_not, "");
  EXPECT_EQ(read_only.outcome, DownloadOutcome::kLocalFailure);
  EXPECT_EQ(read_only.reason, "cannot create the folder \"" + (small / "sub").string() +
                                  "\": " + std::strerror(EROFS));
}

#endif  // _WIN32

TEST(EncodeForWire, EscapesThePathOnly) {
  EXPECT_EQ(DownloadService::EncodeForWire("http://h:8080/Orvcd/1.0/a file.bin"),
            "http://h:8080/Orvcd/1.0/a%20file.bin");
  EXPECT_EQ(DownloadService::EncodeForWire("http://h/x/#1?.bin"), "http://h/x/%231%3F.bin");
  EXPECT_EQ(DownloadService::EncodeForWire("http://h/1.0\\Data\\b.cab"), "http://h/1.0/Data/b.cab");
  EXPECT_EQ(DownloadService::EncodeForWire("http://h/caf\xC3\xA9\t\"<>^`{|}"),
            "http://h/caf%C3%A9%09%22%3C%3E%5E%60%7B%7C%7D");
  // An existing escape passes as it is; a lone '%' is escaped.
  EXPECT_EQ(DownloadService::EncodeForWire("http://h/a%20b/100%"), "http://h/a%20b/100%25");
  EXPECT_EQ(DownloadService::EncodeForWire("http://h/%zz"), "http://h/%25zz");
  EXPECT_EQ(DownloadService::EncodeForWire("http://user@h:1"), "http://user@h:1");
  EXPECT_EQ(DownloadService::EncodeForWire("file:///tmp/a b"), "file:///tmp/a%20b");
  const std::string plain = "https://downloads.example/Orvcd/FileList.txt";
  EXPECT_EQ(DownloadService::EncodeForWire(plain), plain);
}

}  // namespace
}  // namespace brenvik
