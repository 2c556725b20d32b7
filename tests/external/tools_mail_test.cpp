#include "external/tools/mail.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "support/fake_smtp.h"
#include "support/test_env.h"

namespace ortavia {
namespace {

using test::FakeSmtpServer;

TEST(Mail, ServerFieldForms) {
  struct Case {
    const char* field;
    const char* url;  // empty: refused
  };
  const Case cases[] = {
      {"mail.example.com", "smtp://mail.example.com"},
      {"  mail.example.com  ", "smtp://mail.example.com"},
      {"mail.example.com:2525", "smtp://mail.example.com:2525"},
      {"mail.example.com:465", "smtps://mail.example.com:465"},
      {"smtp://mail.example.com:587", "smtp://mail.example.com:587"},
      {"SMTP://mail.example.com", "smtp://mail.example.com"},
      {"smtps://mail.example.com", "smtps://mail.example.com"},
      {"smtp://mail.example.com/", "smtp://mail.example.com"},
      {"smtp://user:secret@mail.example.com:587", "smtp://user:secret@mail.example.com:587"},
      {"127.0.0.1:25", "smtp://127.0.0.1:25"},
      {"[::1]:2525", "smtp://[::1]:2525"},
      {"mail.example.com:00025", "smtp://mail.example.com:25"},
      {"", ""},
      {"   ", ""},
      {"http://mail.example.com", ""},
      {"mail.example.com:", ""},
      {"mail.example.com:0", ""},
      {"mail.example.com:65536", ""},
      {"mail.example.com:smtp", ""},
      {"mail example.com", ""},
      {"mail.example.com\r\nRCPT TO:<x@y>", ""},
      {"::1", ""},
      {"[::1", ""},
      {"smtp://mail.example.com/path", ""},
      {"mail/example", ""},
  };
  for (const Case& c : cases) {
    const SmtpTarget t = ParseSmtpServer(c.field);
    EXPECT_EQ(t.url, c.url) << "'" << c.field << "'";
    EXPECT_EQ(t.error.empty(), *c.url != '\0') << "'" << c.field << "'";
  }
}

TEST(Mail, RecipientLists) {
  struct Case {
    const char* field;
    std::vector<std::string> addresses;  // empty: refused
  };
  const Case cases[] = {
      {"a@b.example", {"a@b.example"}},
      {"a@b.example, c@d.example", {"a@b.example", "c@d.example"}},
      {"a@b.example;c@d.example", {"a@b.example", "c@d.example"}},
      {" <a@b.example> ,, ", {"a@b.example"}},
      {"", {}},
      {" , ", {}},
      {"nobody", {}},
      {"@b.example", {}},
      {"a@", {}},
      {"a@b@c", {}},
      {"a b@c.example", {}},
      {"a@b.example\r\nRCPT TO:<evil@x.example>", {}},
      {"a@b.example>\r\nBcc: evil@x.example", {}},
      {"Name <a@b.example>", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    std::string error;
    const bool ok = SplitRecipients(c.field, &got, &error);
    EXPECT_EQ(ok, !c.addresses.empty()) << "'" << c.field << "'";
    if (ok) EXPECT_EQ(got, c.addresses);
    else EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos) << "the cause is one line";
  }
}

std::string WriteReport(const std::string& text) {
  const auto path = test::MakeTempDir("mail") / "report.txt";
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

MailMessage Message(const std::string& server) {
  MailMessage m;
  m.server = server;
  m.recipients = "one@a.example, two@b.example";
  m.sender = "sender@c.example";
  m.subject = "Run finished";
  m.body = "Short Report\n.\n..dots stay\n";
  return m;
}

// The headers of a message: the lines before the first blank line.
std::vector<std::string> Headers(const std::string& data) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < data.size()) {
    const size_t end = data.find('\n', start);
    const std::string line = data.substr(start, end - start);
    if (line.empty()) break;
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

int CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

TEST(Mail, DeliversToEveryRecipientWithTheAttachment) {
  FakeSmtpServer server;
  MailMessage m = Message(server.Address());
  const std::string report = "PROCESS INFORMATION\nProcess result: Process DONE\n";
  m.attachment = WriteReport(report);
  int pumps = 0;
  MailOptions o;
  o.pump = [&] { ++pumps; };
  const MailResult r = SendMail(m, o);
  ASSERT_TRUE(r.sent) << r.error;
  EXPECT_GT(pumps, 0);

  const auto commands = server.Commands();
  EXPECT_EQ(CountStartingWith(commands, "MAIL FROM:<sender@c.example>"), 1);
  EXPECT_EQ(CountStartingWith(commands, "RCPT TO:<one@a.example>"), 1);
  EXPECT_EQ(CountStartingWith(commands, "RCPT TO:<two@b.example>"), 1);
  EXPECT_EQ(CountStartingWith(commands, "RCPT TO:"), 2);
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string& data = messages[0];
  const auto headers = Headers(data);
  EXPECT_EQ(CountStartingWith(headers, "Subject: Run finished"), 1);
  EXPECT_EQ(CountStartingWith(headers, "To: one@a.example, two@b.example"), 1);
  EXPECT_EQ(CountStartingWith(headers, "From: Ortavia <sender@c.example>"), 1);
  EXPECT_EQ(CountStartingWith(headers, "Date: "), 1);
  EXPECT_NE(data.find("Content-Type: multipart/mixed"), std::string::npos);
  EXPECT_NE(data.find("filename=\"report.txt\""), std::string::npos);
  // The attachment is the report, byte for byte: its base64 lines after the part's headers.
  const size_t partStart = data.find("filename=\"report.txt\"");
  const size_t bodyStart = data.find("\n\n", partStart) + 2;
  const size_t bodyEnd = data.find("\n--", bodyStart);
  EXPECT_EQ(test::DecodeBase64(data.substr(bodyStart, bodyEnd - bodyStart)), report);
  EXPECT_NE(data.find("..dots stay"), std::string::npos);
}

TEST(Mail, SubjectAndAddressesCannotAddHeaderLines) {
  FakeSmtpServer server;
  MailMessage m = Message(server.Address());
  m.subject = "Done\r\nBcc: evil@x.example\nX-Evil: 1";
  ASSERT_TRUE(SendMail(m).sent);
  const auto headers = Headers(server.Messages().at(0));
  EXPECT_EQ(CountStartingWith(headers, "Bcc:"), 0);
  EXPECT_EQ(CountStartingWith(headers, "X-Evil:"), 0);
  EXPECT_EQ(CountStartingWith(headers, "Subject: Done  Bcc: evil@x.example X-Evil: 1"), 1);

  m.recipients = "one@a.example\r\nRCPT TO:<evil@x.example>";
  const MailResult r = SendMail(m);
  EXPECT_FALSE(r.sent);
  EXPECT_NE(r.error.find("not an e-mail address"), std::string::npos) << r.error;
  EXPECT_EQ(server.Connections(), 1) << "a bad list is refused before connecting";
}

TEST(Mail, StartTlsIsAskedForWhenOffered) {
  FakeSmtpServer server(FakeSmtpServer::Mode::OfferStartTls);
  const MailResult r = SendMail(Message(server.Address()));
  EXPECT_EQ(CountStartingWith(server.Commands(), "STARTTLS"), 1);
  // This server declines, and the message goes on in plain text.
  EXPECT_TRUE(r.sent) << r.error;
}

TEST(Mail, FailuresSayWhyAndEndWithinTheTimeOut) {
  struct Case {
    const char* name;
    FakeSmtpServer::Mode mode;
    bool closedPort;
    const char* cause;
  };
  const Case cases[] = {
      {"refused recipient", FakeSmtpServer::Mode::RefuseRecipient, false, "550 5.1.1 mailbox unknown"},
      {"refused greeting", FakeSmtpServer::Mode::RefuseGreeting, false, "554"},
      {"silent", FakeSmtpServer::Mode::Silent, false, "imed out"},
      {"nobody listening", FakeSmtpServer::Mode::Accept, true, "onnect"},
  };
  for (const Case& c : cases) {
    FakeSmtpServer server(c.mode);
    MailMessage m = Message(c.closedPort ? "127.0.0.1:" + std::to_string(FakeSmtpServer::ClosedPort())
                                         : server.Address());
    m.attachment = WriteReport("report");
    MailOptions o;
    o.connectTimeoutMs = 1000;
    o.totalTimeoutMs = 1500;
    int pumps = 0;
    o.pump = [&] { ++pumps; };
    const auto start = std::chrono::steady_clock::now();
    const MailResult r = SendMail(m, o);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(r.sent) << c.name;
    EXPECT_NE(r.error.find(c.cause), std::string::npos) << c.name << ": " << r.error;
    EXPECT_TRUE(server.Messages().empty()) << c.name;
    // No hang: the time-out ends it, well before a generous bound.
    EXPECT_LT(seconds, 10.0) << c.name;
    if (c.mode == FakeSmtpServer::Mode::Silent) {
      EXPECT_GE(pumps, 10) << "the window is kept alive while waiting";
    }
  }
}

TEST(Mail, NothingIsSentWithoutAUsableMessage) {
  FakeSmtpServer server;
  struct Case {
    const char* name;
    MailMessage message;
    const char* cause;
  };
  MailMessage noServer = Message("");
  MailMessage badSender = Message(server.Address());
  badSender.sender = "not an address";
  MailMessage missingAttachment = Message(server.Address());
  missingAttachment.attachment = (test::MakeTempDir("mail") / "gone.txt").string();
  for (const Case& c : {Case{"no server", noServer, "no SMTP server"}, Case{"bad sender", badSender, "sender"},
                        Case{"attachment gone", missingAttachment, "attachment"}}) {
    const MailResult r = SendMail(c.message);
    EXPECT_FALSE(r.sent) << c.name;
    EXPECT_NE(r.error.find(c.cause), std::string::npos) << c.name << ": " << r.error;
  }
  EXPECT_EQ(server.Connections(), 0);
}

}  // namespace
}  // namespace ortavia
