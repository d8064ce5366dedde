// Runs tirvalescope-supporter against endpoints of the test.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "platform/LocalEndpoint.h"
#include "session/supporter/SupporterProtocol.h"
#include "tests/platform/ChannelTestSupport.h"

namespace {

using namespace std::chrono_literals;

// A child process with its stdin and stdout on pipes.
class Program {
public:
  // Forks and runs args[0] with both pipes attached. If a pipe cannot be made, m_pid stays -1 and
  // no child is started.
  explicit Program(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    std::vector<char *> argv;
    // The pointers refer to the by-value args and are collected before the fork, because endpoint
    // threads may be running and the child should do little more than system calls.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      ::execv(argv[0], argv.data());
      // Reached only when execv fails; wait() then reports 127.
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps the far ends and has closed the child's, so reading m_out meets the end of
    // the stream once the child is gone.
    m_in = in[1];
    m_out = out[0];
  }
  ~Program() {
    if (m_in >= 0) ::close(m_in);
    if (m_out >= 0) ::close(m_out);
    // A child already reaped by wait() is skipped, since its process number may belong to another
    // process by now.
    if (m_pid > 0 && !m_exited) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  // Returns void because ASSERT_EQ leaves the function with a plain return.
  void write(const std::string &line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(m_in, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }

  // The next line of output, or nothing after the time-out.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = 10s) {
    // The deadline is fixed once, so output arriving in small pieces does not extend the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The buffer is searched before reading, because one read may bring several lines. From
      // "a\nb\nc" two calls return "a" and "b", and "c" stays until its newline comes.
      size_t nl = m_buffer.find('\n');
      if (nl != std::string::npos) {
        std::string line = m_buffer.substr(0, nl);
        m_buffer.erase(0, nl + 1);
        m_lines.push_back(line);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{m_out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[1024];
      ssize_t n = ::read(m_out, buf, sizeof(buf));
      // The end of the output looks the same to the caller as a time-out.
      if (n <= 0) return std::nullopt;
      m_buffer.append(buf, static_cast<size_t>(n));
    }
  }

  // Reads lines until one starts with the prefix.
  std::optional<std::string> waitFor(const std::string &prefix, std::chrono::milliseconds timeout = 10s) {
    // All lines read here share one deadline. Lines that do not match are consumed, so a test has
    // to wait for prefixes in the order in which they are printed.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = readLine(left);
      if (!line) return std::nullopt;
      if (line->rfind(prefix, 0) == 0) return line;
    }
  }

  // Exit status, or -1 when it did not end in time.
  int wait(std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_exited = true;
        // A child ended by a signal gives 128 plus its number, for example 137 for SIGKILL (9).
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  std::string allOutput() {
    while (readLine(200ms)) {
    }
    std::string all;
    for (auto &l : m_lines) all += l + "\n";
    return all;
  }

private:
  pid_t m_pid = -1;
  int m_in = -1, m_out = -1;
  bool m_exited = false;
  std::string m_buffer;
  std::vector<std::string> m_lines;
};

class SupporterProgramTest : public ChannelDirFixture {};

// execv does not search PATH, so the build has to define this as a usable path to the program.
const std::string kProgram = SUPPORTER_PROGRAM;

TEST_F(SupporterProgramTest, OneShotRestoreReachesTheViewersEndpoint) {
  MessageLog log;
  LocalEndpoint viewer;
  viewer.setHandler([&log](const ChannelMessage &m) { return log.take(m, 1); });
  const int64_t handle = viewer.start(0);

  // The child inherits PLOVERNEST_CHANNEL_DIR from the fixture and so finds the viewer's socket by
  // its handle.
  Program send({kProgram, "--send-restore", std::to_string(handle), "NEW-TICKET-42", "--handle", "777"});
  auto line = send.readLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "sent copydata 32769 result=1");
  EXPECT_EQ(send.wait(), 0);

  // No waiting is needed: the program printed the handler's result, so the message is already in
  // the log.
  ASSERT_EQ(log.size(), 1u);
  ChannelMessage m = log.at(0);
  EXPECT_EQ(m.kind, ChannelKind::CopyData);
  EXPECT_EQ(m.message, 32769u);
  // The --handle argument travels as the sender of the copy-data.
  EXPECT_EQ(m.senderHandle(), 777);
  std::string ticket, error;
  ASSERT_TRUE(supporter::decodeRestoreTicket(m.payload.data(), m.payload.size(), ticket, error));
  EXPECT_EQ(ticket, "NEW-TICKET-42");

  // No viewer there: the script learns it from the exit status.
  viewer.stop();
  Program missing({kProgram, "--send-restore", std::to_string(handle), "NEW-TICKET-42"});
  line = missing.readLine();
  ASSERT_TRUE(line);
  // Only the start is compared, so the line may go on with details of the failure.
  EXPECT_EQ(line->rfind("sent copydata 32769 result=0", 0), 0u) << *line;
  EXPECT_EQ(missing.wait(), 1);
}

// The steps form one conversation. The supporter sends to the window it learned from 1133, so that
// message has to come first, and the log indexes below follow the order of its answers.
TEST_F(SupporterProgramTest, PrintsWhatItReceivesAndAnswersTheViewer) {
  MessageLog log;
  LocalEndpoint viewer;
  viewer.setHandler([&log](const ChannelMessage &m) { return log.take(m, 1); });
  const int64_t viewerHandle = viewer.start(0);

  Program sup({kProgram, "--no-viewer", "--agents", "a1:Alice Smith,b2:Bob", "--invite-answer", "0"});
  auto listening = sup.waitFor("listening handle=");
  ASSERT_TRUE(listening);
  long long supporterHandle = 0;
  // The supporter chose its handle itself, so the test reads it from the output.
  ASSERT_EQ(std::sscanf(listening->c_str(), "listening handle=%lld", &supporterHandle), 1);

  // 1133 tells the supporter the viewer's window.
  EXPECT_EQ(localchannel::sendMessage(supporterHandle, 1133, 3, viewerHandle), 1);
  auto line = sup.waitFor("recv ");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "recv send 1133 wParam=3 lParam=" + std::to_string(viewerHandle));

  // 1128 is answered with the agent list, sent to the viewer's main window
  // while the viewer is still waiting for its reply to 1128.
  EXPECT_EQ(localchannel::sendMessage(supporterHandle, 1128, 3, 4242), 1);
  ASSERT_TRUE(log.waitFor(1));
  ChannelMessage agents = log.at(0);
  EXPECT_EQ(agents.message, 1129u);
  EXPECT_EQ(agents.senderHandle(), supporterHandle);
  std::vector<supporter::AgentEntry> list;
  std::string error;
  ASSERT_TRUE(supporter::decodeAgentList(agents.payload.data(), agents.payload.size(), list, error));
  EXPECT_EQ(list, (std::vector<supporter::AgentEntry>{{"a1", "Alice Smith"}, {"b2", "Bob"}}));
  EXPECT_EQ(sup.waitFor("sent ").value_or(""), "sent copydata 1129 result=1");

  // An invitation is printed and answered with 1131.
  EXPECT_EQ(localchannel::sendCopyData(supporterHandle, 0, 1130, supporter::encodeInviteRequest({3, "a1"})), 1);
  line = sup.waitFor("recv copydata 1130");
  ASSERT_TRUE(line);
  // The hex dump starts with 6a04 because 1130 is 0x046A and is stored low byte first.
  EXPECT_EQ(line->rfind("recv copydata 1130 sender=0 size=68 sessionIndex=3 agentId=a1 hex=6a04", 0), 0u) << *line;
  ASSERT_TRUE(log.waitFor(2));
  supporter::InviteAnswer answer;
  ChannelMessage ack = log.at(1);
  EXPECT_EQ(ack.message, 1131u);
  ASSERT_TRUE(supporter::decodeInviteAnswer(ack.payload.data(), ack.payload.size(), answer, error));
  EXPECT_EQ(answer.result, 0);
  // The identifier a1 from the invitation was looked up in the --agents list to find this name.
  EXPECT_EQ(answer.agentName, "Alice Smith");
  EXPECT_EQ(sup.waitFor("sent ").value_or(""), "sent copydata 1131 result=1");

  // The thumbnail path is printed as text.
  EXPECT_EQ(localchannel::sendCopyData(supporterHandle, viewerHandle, 1237,
                                       supporter::encodeThumbnailAnswer("/x/Screen Capture/img_Thumnail3.png")),
            1);
  line = sup.waitFor("recv copydata 1237");
  ASSERT_TRUE(line);
  // The size 36 is the path's 35 characters plus the terminating zero.
  EXPECT_EQ(*line, "recv copydata 1237 sender=" + std::to_string(viewerHandle) +
                       " size=36 text=/x/Screen Capture/img_Thumnail3.png");

  // stdin commands go to the viewer's window learned from 1133.
  sup.write("restore TICKET-NEW");
  line = sup.waitFor("sent ");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "sent copydata 32769 result=1");
  sup.write("sendmsg 2140");
  line = sup.waitFor("sent ");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "sent send 2140 result=1");
  sup.write("send 1236 - " + std::to_string(viewerHandle));
  EXPECT_EQ(sup.waitFor("sent ").value_or(""), "sent copydata 1236 result=1");
  sup.write("bogus");
  EXPECT_EQ(sup.waitFor("error ").value_or(""), "error unknown command: bogus (try help)");
  // Five messages in order: the agent list, the invitation answer, the restore ticket, 2140 and
  // 1236.
  ASSERT_TRUE(log.waitFor(5));
  std::string ticket;
  ChannelMessage restore = log.at(2);
  ASSERT_TRUE(supporter::decodeRestoreTicket(restore.payload.data(), restore.payload.size(), ticket, error));
  EXPECT_EQ(ticket, "TICKET-NEW");
  EXPECT_EQ(log.at(3).kind, ChannelKind::Sent);
  EXPECT_EQ(log.at(3).message, 2140u);
  EXPECT_EQ(log.at(4).message, 1236u);

  sup.write("quit");
  EXPECT_EQ(sup.wait(), 0);
}

// The supporter starts a script in the viewer's place, and the file that the script writes shows
// the exact command line.
TEST_F(SupporterProgramTest, StartsTheViewerWithItsOwnHandle) {
  // A stand-in viewer that writes down its arguments and ends.
  std::string script = m_root + "/viewer.sh";
  std::string argsFile = m_root + "/args.txt";
  {
    std::ofstream s(script);
    // One line per argument keeps "web host" recognisable as a single argument. The status 3 is
    // there to be found again in the output.
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << argsFile << "'\nexit 3\n";
  }
  ::chmod(script.c_str(), 0755);

  Program sup({kProgram, "--handle", "24680", "--viewer", script, "--ticket", "TICKET123", "--broker",
               "relay.example:8443", "--mode", "1", "--index", "3", "--", "-netIP", "web host"});
  auto started = sup.waitFor("viewer started");
  ASSERT_TRUE(started);
  // The printed command line shows just the first four characters of the ticket, while the script
  // below receives it whole.
  EXPECT_NE(started->find("-T TICK****"), std::string::npos) << *started;
  EXPECT_EQ(started->find("TICKET123"), std::string::npos) << *started;
  EXPECT_EQ(sup.waitFor("viewer exited").value_or(""), "viewer exited status=3");
  // The viewer's status 3 is reported in the output but does not become the supporter's own exit
  // status.
  EXPECT_EQ(sup.wait(), 0);

  std::ifstream in(argsFile);
  std::stringstream got;
  got << in.rdbuf();
  // The broker is split at its colon into -serverIP and -serverPort, and what follows "--" is
  // appended unchanged.
  EXPECT_EQ(got.str(),
            "-T\nTICKET123\n-M\n1\n-H\n24680\n-A\n3\n-serverIP\nrelay.example\n-serverPort\n8443\n-netIP\nweb host\n");
}

}  // namespace
