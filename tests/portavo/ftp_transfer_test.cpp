// Transfers over loopback with a client of the test's own: uploads,
// downloads and listings in passive and active mode, and their failures.
#include "tests/support/FtpTestServer.h"

#include "platform/fs/MemoryStream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace {

// Members are built in order, so the client connects to srv's port after srv exists. SetUp logs it
// in, so every test starts logged in at the root.
class FtpTransferTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(client.Login()); }

    // Uploads data through a passive connection opened before the command.
    std::string PassiveUpload(const std::string& command, const std::string& data,
                              std::string* first = nullptr)
    {
        // A null result means no passive connection could be made, and it is reported as the text
        // "no PASV".
        auto conn = client.OpenPassive();
        if (!conn)
            return "no PASV";
        // The command is sent only after the data connection exists, so the server can start the
        // transfer on it at once.
        const std::string r150 = client.Command(command);
        if (first)
            *first = r150;
        // Any reply other than 150 is returned as it stands, and no data is sent.
        if (r150.rfind("150", 0) != 0)
            return r150;
        conn->SendStr(data);
        // The delayed close lets the sent data go out first. The server then sees the end of the
        // upload and sends its final reply.
        conn->CloseDelayed();
        return client.Reply();
    }

    // Downloads through a passive connection; returns the data, the replies
    // go to *replies.
    std::string PassiveDownload(const std::string& command, std::vector<std::string>* replies)
    {
        auto conn = client.OpenPassive();
        if (!conn)
            return "no PASV";
        // The sink is attached before the command is sent, so no early bytes are missed.
        DataSink sink;
        sink.Attach(*conn);
        replies->push_back(client.Command(command));
        // On a refusal only one reply is recorded, and the data is returned empty.
        if (replies->back().rfind("150", 0) != 0)
            return {};
        replies->push_back(client.Reply());
        // The result of the wait is not checked, so a connection that does not close yields
        // whatever arrived by then.
        WaitFor([&] { return sink.Closed; });
        return sink.Data;
    }

    FtpTestServer srv;
    FtpTestClient client{srv.Port()};
};

TEST_F(FtpTransferTest, PassiveUploadWritesTheFileAndRaisesEventsInOrder)
{
    std::string data;
    // Casting i * 7 to char runs the bytes through many values, so both zero bytes and high bytes
    // appear in the upload.
    for (int i = 0; i < 20000; ++i)
        data += static_cast<char>(i * 7);
    EXPECT_EQ(PassiveUpload("STOR up.bin", data), "226 File received ok");
    EXPECT_EQ(srv.ReadFile("up.bin"), data);
    EXPECT_EQ(srv.Events,
              (std::vector<std::string>{"connect", "stor-connected 0", "stor-closed 0"}));
}

TEST_F(FtpTransferTest, CommandAfterTheConnectionStartsAtOnce)
{
    // PASV, then STOR before the client connects: the accept starts it.
    const std::string r = client.Command("PASV");
    ASSERT_EQ(r.substr(0, 3), "227");
    int n[6];
    // The six numbers come from the parenthesised part of the 227 reply; the last two give the
    // port as n[4] * 256 + n[5].
    ASSERT_EQ(std::sscanf(r.c_str() + r.find('('), "(%d,%d,%d,%d,%d,%d)", &n[0], &n[1], &n[2],
                          &n[3], &n[4], &n[5]),
              6);
    EXPECT_EQ(client.Command("STOR late.txt"), "150 Opening data connection for late.txt.");
    // The control connection keeps answering while the upload waits for its data connection.
    EXPECT_EQ(client.Command("PWD"), "257 \"/C:/\" is current directory.");
    platform::TAsyncSocket conn;
    conn.SetAddr("127.0.0.1");
    conn.SetPort(std::to_string(n[4] * 256 + n[5]));
    bool up = false;
    conn.OnSessionConnected = [&](platform::TCustomAsyncSocket&, std::uint16_t) { up = true; };
    conn.Connect();
    ASSERT_TRUE(WaitFor([&] { return up; }));
    conn.SendStr("late data");
    conn.CloseDelayed();
    EXPECT_EQ(client.Reply(), "226 File received ok");
    EXPECT_EQ(srv.ReadFile("late.txt"), "late data");
}

TEST_F(FtpTransferTest, EmptyUploadMakesNoFileButEmptiesTheFileAStorReplaces)
{
    // An empty STOR of a new name creates no file, but an empty STOR over an existing file empties
    // it.
    EXPECT_EQ(PassiveUpload("STOR empty.txt", ""), "226 File received ok");
    EXPECT_FALSE(srv.Exists("empty.txt"));

    srv.WriteFile("old.txt", "old content");
    EXPECT_EQ(PassiveUpload("STOR old.txt", ""), "226 File received ok");
    EXPECT_TRUE(srv.Exists("old.txt"));
    EXPECT_EQ(srv.ReadFile("old.txt"), "");
    // Appending nothing, or writing nothing from an offset, changes nothing.
    srv.WriteFile("kept.txt", "kept");
    EXPECT_EQ(PassiveUpload("APPE kept.txt", ""), "226 File received ok");
    // REST followed by an empty STOR at offset 2 leaves the old content untouched.
    EXPECT_EQ(client.Command("REST 2"), "350 REST supported. Ready to resume at byte offset 2.");
    EXPECT_EQ(PassiveUpload("STOR kept.txt", ""), "226 File received ok");
    EXPECT_EQ(srv.ReadFile("kept.txt"), "kept");
}

TEST_F(FtpTransferTest, RestAppeAndStou)
{
    srv.WriteFile("r.txt", "0123456789");
    EXPECT_EQ(client.Command("REST 5"), "350 REST supported. Ready to resume at byte offset 5.");
    // REST 5 makes STOR overwrite in place without truncating: "0123456789" with "ab" at offset 5
    // becomes "01234ab789".
    EXPECT_EQ(PassiveUpload("STOR r.txt", "ab"), "226 File received ok");
    EXPECT_EQ(srv.ReadFile("r.txt"), "01234ab789");

    std::string first;
    EXPECT_EQ(PassiveUpload("APPE r.txt", "XYZ", &first), "226 File received ok");
    // APPE starts at the current size, which is 10 after the write above, and at offset 0 for a
    // file that does not exist.
    EXPECT_EQ(first, "150 APPE supported.  Ready to append file \"r.txt\" at offset 10.");
    EXPECT_EQ(srv.ReadFile("r.txt"), "01234ab789XYZ");
    EXPECT_EQ(PassiveUpload("APPE new.txt", "n", &first), "226 File received ok");
    EXPECT_EQ(first, "150 APPE supported.  Ready to append file \"new.txt\" at offset 0.");
    EXPECT_EQ(srv.ReadFile("new.txt"), "n");

    EXPECT_EQ(client.Command("REST 100"),
              "350 REST supported. Ready to resume at byte offset 100.");
    // A restart offset on a missing file fails after the 150, with the system's error text in the
    // 426 reply.
    const std::string reply = PassiveUpload("STOR missing.txt", "zz");
    EXPECT_EQ(reply.substr(0, 24), "426 Connection closed; C") << reply;
    EXPECT_NE(reply.find("No such file or directory"), std::string::npos) << reply;

    const std::string stou = PassiveUpload("STOU", "unique", &first);
    ASSERT_EQ(first.substr(0, 36), "150 Opening data connection for C:\\F") << first;
    // The prefix "150 Opening data connection for C:\" is 35 characters, so the name starts at
    // index 35. The length size - 36 drops that prefix and the closing period.
    const std::string name = first.substr(35, first.size() - 36); // "FTPxxxx"
    EXPECT_EQ(stou, "250 'C:\\" + name + "': file created.");
    EXPECT_EQ(srv.ReadFile(name), "unique");
    // After STOU, a file with the generated name plus ".TMP" is also present.
    EXPECT_TRUE(srv.Exists(name + ".TMP"));
}

TEST_F(FtpTransferTest, DownloadsFromTheRestartOffsetThenFromZero)
{
    std::string data(100000, '\0');
    // The byte pattern i % 251 does not repeat on block boundaries, so a misplaced chunk would
    // change the data.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i % 251);
    srv.WriteFile("d.bin", data);
    std::vector<std::string> replies;
    EXPECT_EQ(PassiveDownload("RETR d.bin", &replies), data);
    EXPECT_EQ(replies, (std::vector<std::string>{"150 Opening data connection for d.bin.",
                                                 "226 File sent ok"}));
    client.Command("REST 100");
    replies.clear();
    // The REST 100 applies to the next RETR only; the RETR after it sends from byte zero again.
    EXPECT_EQ(PassiveDownload("RETR d.bin", &replies), data.substr(100));
    replies.clear();
    EXPECT_EQ(PassiveDownload("RETR d.bin", &replies), data);
    replies.clear();
    // A missing file still gets the 150 first, then a 501 as the second reply.
    PassiveDownload("RETR nothing", &replies);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].substr(0, 17), "501 Cannot RETR. ");
    // The failed RETR raises the closed event, but not its "open" form.
    EXPECT_TRUE(srv.HasEvent("retr-closed 0"));
    EXPECT_FALSE(srv.HasEvent("retr-closed 0 open"));
}

TEST_F(FtpTransferTest, ListingsDetailedAndShort)
{
    srv.WriteFile("a.txt", std::string(42, 't'));
    srv.WriteFile(".hidden", "");
    ::mkdir(srv.HostPath("sub").c_str(), 0777);
    std::vector<std::string> replies;
    const std::string list = PassiveDownload("LIST", &replies);
    EXPECT_EQ(replies.front(), "150 Opening data connection for directory list.");
    EXPECT_EQ(replies.back(), "226 File sent ok");
    // Every entry shows fixed permissions and owner, the size comes from the file, and directories
    // start with 'd'.
    EXPECT_NE(list.find("-rw-rw-rw-   1 ftp      ftp           42 "), std::string::npos) << list;
    EXPECT_NE(list.find(" a.txt\r\n"), std::string::npos);
    EXPECT_NE(list.find("drw-rw-rw-"), std::string::npos);
    // LIST hides dot-files while NLST below shows them.
    EXPECT_EQ(list.find(".hidden"), std::string::npos);
    EXPECT_EQ(list.find(" ..\r\n"), std::string::npos); // not at the root

    replies.clear();
    const std::string names = PassiveDownload("NLST", &replies);
    EXPECT_NE(names.find(".hidden\r\n"), std::string::npos);
    EXPECT_NE(names.find("a.txt\r\n"), std::string::npos);

    replies.clear();
    // "-la" is taken as a name, and the not-found text is sent over the data connection instead of
    // as a reply.
    EXPECT_EQ(PassiveDownload("LIST -la", &replies), "C:\\-la not found\r\n");
    replies.clear();
    const std::string one = PassiveDownload("LIST a.txt", &replies);
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 1);
    replies.clear();
    // Listing a subdirectory includes the "." and ".." entries that the root listing leaves out.
    const std::string sub = PassiveDownload("LIST sub/", &replies);
    EXPECT_NE(sub.find(" .\r\n"), std::string::npos);
    EXPECT_NE(sub.find(" ..\r\n"), std::string::npos);
    replies.clear();
    PassiveDownload("LIST d:x", &replies);
    // The unknown drive is refused with 451 before any data is sent.
    EXPECT_EQ(replies.front(), "451 Failed: No current dir for 'D:'.");
}

TEST_F(FtpTransferTest, OwnerReplacesTheListing)
{
    // A stream handed over here replaces the listing; detailed is true for LIST and false for
    // NLST.
    srv.Server().OnAlterDirectory = [](TFtpServer&, TFtpCtrlSocket& c, TFtpString&, bool detailed) {
        c.TakeDataStream(std::make_unique<platform::TMemoryStream>(detailed ? "total 1\n" : ""));
    };
    srv.WriteFile("secret.txt", "s");
    std::vector<std::string> replies;
    EXPECT_EQ(PassiveDownload("LIST", &replies), "total 1\n");
    replies.clear();
    // An empty replacement stream still completes the transfer with 226.
    EXPECT_EQ(PassiveDownload("NLST", &replies), "");
    EXPECT_EQ(replies.back(), "226 File sent ok");
}

TEST_F(FtpTransferTest, ActiveModeUploadAndDownload)
{
    platform::TAsyncSocket listener;
    listener.SetAddr("127.0.0.1");
    // Port "0" lets the system choose a free port, which GetXPort reads back after Listen.
    listener.SetPort("0");
    std::unique_ptr<platform::TAsyncSocket> conn;
    DataSink sink;
    // Each connection from the server gets a fresh socket. The sink is reset and attached before
    // Dup takes over the accepted socket, so no bytes are missed.
    listener.OnSessionAvailable = [&](platform::TCustomAsyncSocket& l, std::uint16_t) {
        conn = std::make_unique<platform::TAsyncSocket>();
        sink = DataSink{};
        sink.Attach(*conn);
        conn->Dup(l.Accept());
    };
    listener.Listen();
    const int port = std::stoi(listener.GetXPort());
    const std::string portCmd =
        "PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);

    EXPECT_EQ(client.Command(portCmd), "200 Port command successful.");
    EXPECT_EQ(client.Command("STOR act.txt"), "150 Opening data connection for act.txt.");
    ASSERT_TRUE(WaitFor([&] { return conn != nullptr; }));
    conn->SendStr("active data");
    conn->CloseDelayed();
    EXPECT_EQ(client.Reply(), "226 File received ok");
    EXPECT_EQ(srv.ReadFile("act.txt"), "active data");

    // Dropping the upload's socket before the second PORT leaves the handler to build the
    // download's socket.
    conn.reset();
    EXPECT_EQ(client.Command(portCmd), "200 Port command successful.");
    EXPECT_EQ(client.Command("RETR act.txt"), "150 Opening data connection for act.txt.");
    EXPECT_EQ(client.Reply(), "226 File sent ok");
    ASSERT_TRUE(WaitFor([&] { return sink.Closed; }));
    EXPECT_EQ(sink.Data, "active data");
}

TEST_F(FtpTransferTest, ActiveFailures)
{
    // Without PORT or PASV, STOR is refused at once with 501.
    EXPECT_EQ(client.Command("STOR x").substr(0, 17), "501 Cannot STOR. ");
    // A port nobody listens on: the connect fails after the 150.
    platform::TAsyncSocket probe;
    // Listening on port 0 and closing again gives a port on which nothing listens anymore.
    probe.SetAddr("127.0.0.1");
    probe.SetPort("0");
    probe.Listen();
    const int port = std::stoi(probe.GetXPort());
    probe.Close();
    client.Command("PORT 127,0,0,1," + std::to_string(port / 256) + "," +
                   std::to_string(port % 256));
    EXPECT_EQ(client.Command("STOR x"), "150 Opening data connection for x.");
    // In active mode the connect fails only after the 150, and no file is created.
    EXPECT_EQ(client.Reply(), "426 Connection closed; Client data socket connection error: 10061.");
    EXPECT_FALSE(srv.Exists("x"));
    client.Command("PORT 127,0,0,1," + std::to_string(port / 256) + "," +
                   std::to_string(port % 256));
    EXPECT_EQ(client.Command("RETR x"), "150 Opening data connection for x.");
    // The same failed connect on RETR gives a 501 reply instead of a 426.
    EXPECT_EQ(client.Reply(), "501 Cannot RETR. Client data socket connection error: 10061");
    EXPECT_EQ(client.Command("LIST"), "150 Opening data connection for directory list.");
    // The failed data session left the port at "ftp-data"; a fresh session
    // without PORT cannot list at all.
    client.Reply();
    FtpTestClient fresh(srv.Port());
    ASSERT_TRUE(fresh.Login());
    EXPECT_EQ(fresh.Command("LIST").substr(0, 12), "451 Failed: ");
}

TEST_F(FtpTransferTest, AbortDuringUploadAndWithoutTransfer)
{
    // ABOR without a transfer gets 225 alone.
    EXPECT_EQ(client.Command("ABOR"), "225 ABOR command successful.");
    auto conn = client.OpenPassive();
    ASSERT_TRUE(conn);
    EXPECT_EQ(client.Command("STOR ab.txt"), "150 Opening data connection for ab.txt.");
    conn->SendStr("partial");
    ASSERT_TRUE(
        WaitFor([&] { return srv.Exists("ab.txt") && srv.ReadFile("ab.txt") == "partial"; }));
    // An abort during a transfer gets two replies, first 426 and then 225.
    EXPECT_EQ(client.Command("ABOR"), "426 Connection closed; ABORT requested by client.");
    EXPECT_EQ(client.Reply(), "225 ABOR command successful.");
    EXPECT_TRUE(srv.HasEvent("stor-closed 0 aborted"));
}

TEST_F(FtpTransferTest, DelayedSendWaitsForTheOwner)
{
    TFtpCtrlSocket* held = nullptr;
    // Setting delayed holds the send after the 150. The control socket is kept so the test can
    // start the send itself later.
    srv.Server().OnGetProcessing = [&](TFtpServer&, TFtpCtrlSocket& c, bool& delayed) {
        delayed = true;
        held = &c;
    };
    srv.WriteFile("later.txt", "later");
    auto conn = client.OpenPassive();
    DataSink sink;
    sink.Attach(*conn);
    EXPECT_EQ(client.Command("RETR later.txt"), "150 Opening data connection for later.txt.");
    // While the send is held, the control connection keeps working and no data arrives.
    EXPECT_EQ(client.Command("NOOP"), "200 Ok. Parameter was ''.");
    EXPECT_TRUE(sink.Data.empty());
    ASSERT_NE(held, nullptr);
    // Starting the send by hand completes the transfer with 226 and the file's content.
    srv.Server().DoStartSendData(*held);
    EXPECT_EQ(client.Reply(), "226 File sent ok");
    ASSERT_TRUE(WaitFor([&] { return sink.Closed; }));
    EXPECT_EQ(sink.Data, "later");
}

TEST_F(FtpTransferTest, WriteErrorDropsTheRestWithOne426)
{
    // The upload's target is a directory: the open fails at the first block.
    ::mkdir(srv.HostPath("isdir").c_str(), 0777);
    // The upload is 50000 bytes, enough for the write to fail while data is still arriving. Only
    // one 426 reply comes back, and the session stays usable for NOOP.
    const std::string reply = PassiveUpload("STOR isdir", std::string(50000, 'q'));
    EXPECT_EQ(reply.substr(0, 23), "426 Connection closed; ") << reply;
    EXPECT_TRUE(srv.HasEvent("stor-closed 0 aborted"));
    EXPECT_EQ(client.Command("NOOP"), "200 Ok. Parameter was ''.");
}

TEST_F(FtpTransferTest, UploadReachesTheOwnerInBlocksOfAtMostTheBufferSize)
{
    // Several blocks may be taken per notification of the data connection;
    // each is still reported on its own and no larger than RcvSize.
    std::vector<int> blocks;
    std::string seen;
    srv.Server().OnStorDataAvailable = [&](TFtpServer&, TFtpCtrlSocket& c, platform::TAsyncSocket*,
                                           const char* buf, int len, std::uint16_t) {
        blocks.push_back(len);
        // No block passed to the event is larger than the socket's receive size.
        EXPECT_LE(len, c.RcvSize());
        seen.append(buf, static_cast<size_t>(len));
    };
    std::string data;
    // Shifting i right by 9 bits changes the pattern every 512 bytes, so reordered blocks would
    // not match.
    for (int i = 0; i < 300000; ++i)
        data += static_cast<char>(i * 13 + (i >> 9));
    EXPECT_EQ(PassiveUpload("STOR blocks.bin", data), "226 File received ok");
    EXPECT_EQ(srv.ReadFile("blocks.bin"), data);
    EXPECT_TRUE(seen == data);
    // 300000 bytes / 2048 gives 146 in integer division, so at least 146 blocks are expected.
    EXPECT_GE(blocks.size(), data.size() / 2048);
}

TEST_F(FtpTransferTest, OwnerErrorInABlockStopsTheBlocksThatFollowAtOnce)
{
    // The third block fails: nothing after it reaches the owner or the file,
    // also when more blocks were waiting in the same notification.
    int calls = 0;
    size_t accepted = 0;
    srv.Server().OnStorDataAvailable = [&](TFtpServer&, TFtpCtrlSocket&, platform::TAsyncSocket*,
                                           const char*, int len, std::uint16_t) {
        // The third call throws, so the file and accepted hold only what the first two blocks
        // brought.
        if (++calls == 3)
            throw std::runtime_error("owner refused");
        accepted += static_cast<size_t>(len);
    };
    const std::string reply = PassiveUpload("STOR refused.bin", std::string(200000, 'r'));
    // The 426 reply carries the exception's message followed by a period.
    EXPECT_EQ(reply, "426 Connection closed; owner refused.");
    EXPECT_EQ(calls, 3);
    // The file's size equals the bytes of the first two blocks, so the failing block is not
    // written.
    EXPECT_EQ(srv.ReadFile("refused.bin").size(), accepted);
}

} // namespace
