#include "setup/mirror_fetch.h"

#include <gtest/gtest.h>

#include "catalogue/mirror_list.h"
#include "support/http_server.h"
#include "support/signing_keys.h"
#include "support/temp_dir.h"
#include "transfer/download_service.h"
#include "transfer/transfer_callback.h"
#include "transfer/url_text.h"

namespace brenvik::test {
namespace {

class MirrorFetchTest : public ::testing::Test {
 protected:
  MirrorFetchTest() {
    config_.base_url = server_.Url();
    config_.catalogue_file = work_.path() / "FileList.txt";
  }

  MirrorFetch Fetch() { return FetchMirrorList(config_, DownloadThrough(service_), callback_); }

  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  HttpServer server_;
  TempDir work_;
  SessionConfig config_;
  std::atomic<bool> abort_{false};
  TransferCallback callback_{abort_};
  DownloadService service_;
};

TEST_F(MirrorFetchTest, TheListIsReadLineByLineAndWhatIsLeftOutIsSaid) {
  server_.Serve("Mirrors.txt",
                // Saved by an editor that starts with a byte order mark.
                "\xEF\xBB\xBFhttps://eu.example.test/cd\r\n"
                "# the release's other servers\r\n"
                "\n"
                "  http://us.example.test:8080/cd/  \n"
                "https://eu.example.test/cd/\n"  // the first line again
                "ftp://old.example.test/cd/\n"
                "https://user:secret@sneaky.example.test/\n"
                "https://eu.example.test/cd/?x=1\n" +
                    server_.Url() + "\n");  // the chosen server itself
  const MirrorFetch fetch = Fetch();
  EXPECT_EQ(fetch.servers, (std::vector<std::string>{"https://eu.example.test/cd/",
                                                     "http://us.example.test:8080/cd/"}));
  EXPECT_TRUE(Has(fetch.problem, "Mirrors.txt, line 6: not an http:// or https:// address"))
      << fetch.problem;
  EXPECT_TRUE(Has(fetch.problem, "line 7: carries a user name or password")) << fetch.problem;
  EXPECT_FALSE(Has(fetch.problem, "secret")) << fetch.problem;
  EXPECT_TRUE(Has(fetch.problem, "line 8: holds a query")) << fetch.problem;
  EXPECT_EQ(fetch.used, "Files also come from: eu.example.test, us.example.test:8080 (besides " +
                            AuthorityOf(server_.Url()) + ").");
}

TEST_F(MirrorFetchTest, NoListIsNoNewsButAListThatCannotBeHadIsSaid) {
  MirrorFetch fetch = Fetch();  // the server has no Mirrors.txt
  EXPECT_TRUE(fetch.servers.empty());
  EXPECT_EQ(fetch.problem + fetch.used, "");

  server_.Serve("Mirrors.txt", "https://eu.example.test/\n");
  server_.Misbehave("Mirrors.txt", Behaviour{.status = 500});
  fetch = Fetch();
  EXPECT_TRUE(fetch.servers.empty());
  EXPECT_TRUE(Has(fetch.problem, "Mirrors.txt could not be downloaded (")) << fetch.problem;
  EXPECT_TRUE(Has(fetch.problem, "every file comes from 127.0.0.1:")) << fetch.problem;

  // A list larger than any list of servers is not read at all.
  server_.Behave("Mirrors.txt");
  server_.Serve("Mirrors.txt", std::string(kMirrorListFileLimit + 1, '#'));
  fetch = Fetch();
  EXPECT_TRUE(fetch.servers.empty());
  EXPECT_TRUE(Has(fetch.problem, "larger than")) << fetch.problem;
}

// The list is asked for while the catalogue is: both requests are out at
// once. One that failed on the other thread (the server was still down for
// the catalogue, say) is asked for once more; an abort ends the wait.
TEST_F(MirrorFetchTest, TheListComesWhileTheCatalogueDoes) {
  server_.Serve("FileList.txt", "the catalogue");
  server_.Serve("Mirrors.txt", "https://eu.example.test/\n");
  server_.HoldFirstRequests(2, std::chrono::seconds(5));
  DownloadService side;
  const DownloadTarget catalogue{
      .folder = work_.path(), .name = "FileList.txt", .partial_name = "FileList.txt.part"};
  {
    MirrorListFetch list(config_, DownloadThrough(side));
    ASSERT_TRUE(service_.Download(server_.Url() + "FileList.txt", catalogue, callback_).Ok());
    const MirrorFetch fetch = list.Take(DownloadThrough(service_), callback_);
    EXPECT_EQ(fetch.servers, std::vector<std::string>{"https://eu.example.test/"});
  }
  EXPECT_EQ(server_.MostHeldAtOnce(), 2);

  // The next request fails (`times` counts every request for the path).
  server_.Misbehave("Mirrors.txt", Behaviour{.status = 503, .times = 2});
  MirrorFetch fetch =
      MirrorListFetch(config_, DownloadThrough(side)).Take(DownloadThrough(service_), callback_);
  EXPECT_EQ(fetch.problem, "");
  EXPECT_EQ(fetch.servers.size(), 1u);
  EXPECT_EQ(server_.Requests("Mirrors.txt"), 3);

  server_.Misbehave("Mirrors.txt", Behaviour{.silence = std::chrono::seconds(20)});
  MirrorListFetch stuck(config_, DownloadThrough(side));
  abort_.store(true);
  EXPECT_TRUE(stuck.Take(DownloadThrough(service_), callback_).aborted);
}

TEST_F(MirrorFetchTest, WithAPublisherKeyOnlyASignedListIsUsed) {
  const std::string list = "https://eu.example.test/cd/\n";
  config_.publisher_key = PublicKeyText(kPublisherTestKey, "publisher's key");
  server_.Serve("Mirrors.txt", list);

  MirrorFetch fetch = Fetch();  // no signature beside it
  EXPECT_TRUE(fetch.servers.empty());
  EXPECT_TRUE(Has(fetch.problem, "Mirrors.txt is not used (")) << fetch.problem;

  server_.Serve("Mirrors.txt.sig", SignatureOf(kOtherTestKey, list));
  fetch = Fetch();
  EXPECT_TRUE(fetch.servers.empty()) << "signed with another key";
  EXPECT_TRUE(Has(fetch.problem, "is not used")) << fetch.problem;

  server_.Serve("Mirrors.txt.sig", SignatureOf(kPublisherTestKey, "https://evil.example.test/\n"));
  fetch = Fetch();
  EXPECT_TRUE(fetch.servers.empty()) << "a signature over other bytes";
  EXPECT_TRUE(Has(fetch.problem, "is not used")) << fetch.problem;

  server_.Serve("Mirrors.txt.sig", SignatureOf(kPublisherTestKey, list));
  fetch = Fetch();
  EXPECT_EQ(fetch.servers, std::vector<std::string>{"https://eu.example.test/cd/"});
  EXPECT_TRUE(Has(fetch.used, "Files also come from: eu.example.test")) << fetch.used;
  EXPECT_EQ(fetch.problem, "");
}

}  // namespace
}  // namespace brenvik::test
