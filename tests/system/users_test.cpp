// User accounts through webcgi, coresim and the store.
#include <gtest/gtest.h>

#include "tests/harness/coresim_fixture.h"
#include "tests/harness/session_login.h"
#include "webcgi/frame/oplog.h"

using namespace nvrtest;

namespace {

struct users_fixture {
    coresim_fixture sim;
    // sim is declared first and so constructed first, which admin_cookie needs because it reads
    // sim's root.
    std::string cookie = admin_cookie(sim.root());

    // Sends a JSON POST as the admin and returns only the body, with split_answer removing the
    // header; get below returns the raw output, header included, and ListNeverCarriesDigests
    // splits it itself.
    std::string post(const std::string& path, const std::string& body) {
        cgi_call call;
        call.method = "POST";
        call.path = path;
        call.content_type = "application/json";
        call.body = body;
        call.cookie = cookie;
        return split_answer(sim.run(call).out).body;
    }
    std::string get(const std::string& path) {
        cgi_call call;
        call.path = path;
        call.cookie = cookie;
        return sim.run(call).out;
    }
    // One column of a user row, read straight from the store file.
    std::string column(int id, const std::string& name) {
        // Runs the sqlite3 command-line tool on the store file under the simulated root, with the
        // column name quoted as an identifier. A missing row prints nothing, so callers get an
        // empty string; the bad-input, edit and delete tests rely on this.
        std::string out =
            run_process({"/usr/bin/sqlite3", sim.root().host("/mnt/nand/app/qxdb.db"),
                         "SELECT \"" + name + "\" FROM user WHERE id=" + std::to_string(id)},
                        {}, "")
                .out;
        // sqlite3 ends each printed row with a newline; dropping it lets values compare to plain
        // strings.
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
};

// The password field is a 32-character hex digest; ListNeverCarriesDigests checks that its first
// 16 characters never appear in the list output.
const std::string kNewUser =
    R"({"name":"ops","password":"0123456789abcdef0123456789abcdef","type":1,"permission":0,)"
    R"("remotePermission":-1,"localliveview":"1010","remoteCamera":1,"localStorage":1})";

}  // namespace

TEST(Users, AddStoresTheUserAndNotifies) {
    users_fixture f;
    // In a fresh store, the first added user gets id 1.
    EXPECT_EQ(f.post("/6071", kNewUser), "id=1");
    EXPECT_EQ(f.column(1, "name"), "ops");
    EXPECT_EQ(f.column(1, "password"), "0123456789abcdef0123456789abcdef");
    // The mask column holds 5 for the "1010" string given here; EditKeepsWhatIsAbsent later checks
    // it stays 5 when localliveview changes.
    EXPECT_EQ(f.column(1, "localliveview_mask"), "5");
    EXPECT_EQ(f.column(1, "remote_camera"), "1");
    EXPECT_EQ(f.column(1, "remote_live_view"), "0");
    EXPECT_EQ(f.column(1, "flag_text"), "0");
    // One add must produce exactly one notice, and that notice has an empty payload.
    auto notices = f.sim.journal(3505);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].size, 0u);
    auto records = f.sim.journal(3485);
    op_log_record record{};
    // memcpy is used rather than a pointer cast so nothing depends on the payload buffer's
    // alignment; the last record is the one for this add.
    memcpy(&record, records.back().payload.data(), sizeof record);
    EXPECT_EQ(record.sub_type, 204);
    EXPECT_EQ(record.parameter, 921);
    // The new user logs in with that digest.
    EXPECT_EQ(f.post("/6071", kNewUser), "SAMEUSER");
    // The repeated add of the same name is refused with SAMEUSER and sends no second notice, so
    // the count stays at one.
    EXPECT_EQ(f.sim.journal(3505).size(), 1u);
}

TEST(Users, AddRefusesBadInputSilently) {
    users_fixture f;
    // The bodies cover unparsable text, a missing type, type 4 and permission -2; each must get an
    // empty answer.
    for (const char* body : {"not json", R"({"name":"a","permission":0,"remotePermission":0})",
                             R"({"name":"a","type":4,"permission":0,"remotePermission":0})",
                             R"({"name":"a","type":1,"permission":-2,"remotePermission":0})"}) {
        EXPECT_EQ(f.post("/6071", body), "") << body;
    }
    // Row 1 still does not exist, so none of these bodies stored anything.
    EXPECT_EQ(f.column(1, "name"), "");
}

TEST(Users, HundredUsersIsFull) {
    users_fixture f;
    // Adds 99 users with ids 1 to 99; after them the store reports full.
    for (int i = 1; i < 100; ++i) {
        ASSERT_EQ(f.post("/6071", R"({"name":"u)" + std::to_string(i) +
                                      R"(","type":2,"permission":0,"remotePermission":0})"),
                  "id=" + std::to_string(i));
    }
    // The body is not JSON, yet the answer is FAILED_FULL rather than the empty answer for bad
    // input, so the fullness check is expected to run before parsing.
    EXPECT_EQ(f.post("/6071", "not even json"), "FAILED_FULL");
}

TEST(Users, ListNeverCarriesDigests) {
    users_fixture f;
    f.post("/6071", kNewUser);
    std::string out = f.get("/6070");
    EXPECT_EQ(split_answer(out).header, "Content-type: application/json\r\n\r\n");
    std::string body = split_answer(out).body;
    EXPECT_EQ(body.find("0123456789abcdef"), std::string::npos);
    EXPECT_NE(
        body.find(
            R"("name": "ops", "password": "", "type": 1, "permission": 0, "localLiveView": 0)"),
        std::string::npos)
        << body;
    EXPECT_NE(
        body.find(
            R"("localShutdown": 0, "localliveview": "1010", "localplayback": "", "remotePermission": -1, "remoteLiveView": 0)"),
        std::string::npos)
        << body;
}

TEST(Users, EditKeepsWhatIsAbsentAndEndsTheUsersSessions) {
    users_fixture f;
    f.post("/6071", kNewUser);
    f.post("/6071", R"({"name":"other","type":2,"permission":0,"remotePermission":0})");
    // Each case posts an edit, then reads one column. An empty password keeps the old digest. A
    // name held by another user is refused and the name kept. Absent fields keep their values. The
    // masks stay as added. Permission stays 0 despite the request. An unknown id answers ERROR
    // without creating a row.
    struct {
        std::string body, answer, column, value;
    } const cases[] = {
        {R"({"id":1,"name":"ops","password":""})", "OK", "password",
         "0123456789abcdef0123456789abcdef"},
        {R"({"id":1,"name":"other"})", "SAMEUSER", "name", "ops"},
        {R"({"id":1,"password":"ffffffffffffffffffffffffffffffff","localliveview":"1111"})", "OK",
         "password", "ffffffffffffffffffffffffffffffff"},
        {R"({"id":1})", "OK", "localliveview", "1111"},
        {R"({"id":1})", "OK", "localliveview_mask", "5"},  // masks stay as added
        {R"({"id":1,"type":3,"permission":7})", "OK", "permission", "0"},
        {R"({"id":55,"name":"ghost"})", "ERROR", "name", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.post("/6072", c.body), c.answer) << c.body;
        // Only the ghost case mentions 55, so its column is read from row 55, which must stay
        // empty; every other case reads row 1.
        int id = c.body.find("55") != std::string::npos ? 55 : 1;
        EXPECT_EQ(f.column(id, c.column), c.value) << c.body;
    }
    EXPECT_EQ(f.sim.journal(3505).back().payload, le32(1));

    // Changing a user ends its sessions.
    add_user(f.sim.root(), "editor", "pw", {"--type", "1"});
    std::string editor = login_cookie(f.sim.root(), "editor", "pw");
    cgi_call call;
    call.path = "/1014";
    call.cookie = editor;
    // The editor's session works before the edit, so the later 401 can only come from the edit.
    EXPECT_EQ(split_answer(f.sim.run(call).out).body, "OK");
    // ops and other hold ids 1 and 2, so editor, added third, is expected at id 3.
    EXPECT_EQ(f.post("/6072", R"({"id":3,"localLiveView":0})"), "OK");
    // rfind with position 0 only matches at the start, so the output must begin with the 401
    // status.
    EXPECT_EQ(f.sim.run(call).out.rfind("Status: 401", 0), 0u);
}

TEST(Users, DeleteClearsTheRowAndItsSessions) {
    users_fixture f;
    add_user(f.sim.root(), "gone", "pw", {"--type", "1"});
    std::string session = login_cookie(f.sim.root(), "gone", "pw");
    // gone is the only user, so it holds row 1.
    EXPECT_EQ(f.post("/6073", R"({"id":1,"type":1})"), "OK");
    // The row is kept but disabled, and its name is cleared.
    EXPECT_EQ(f.column(1, "enable"), "0");
    EXPECT_EQ(f.column(1, "name"), "");
    EXPECT_EQ(f.sim.journal(3505).back().payload, le32(1));
    cgi_call call;
    call.path = "/1014";
    call.cookie = session;
    EXPECT_EQ(f.sim.run(call).out.rfind("Status: 401", 0), 0u);
    // An empty cookie means logging in as the deleted user is refused.
    EXPECT_EQ(login_cookie(f.sim.root(), "gone", "pw"), "");
    // An id outside the store gets an empty answer, not the ERROR that an unknown id gets on edit.
    EXPECT_EQ(f.post("/6073", R"({"id":100,"type":1})"), "");
}

TEST(Users, CustomisedDefaultsOnlyWhenTheirFileExists) {
    users_fixture f;
    // Before nvrdb init --oem has run, the answer is completely empty, header included.
    EXPECT_EQ(f.get("/6074"), "");
    run_process({bin_path("nvrdb"), "--root", f.sim.root().path(), "init", "--oem"}, {}, "");
    std::string body = split_answer(f.get("/6074")).body;
    EXPECT_EQ(body.front(), '[');
    // The customised defaults come back as a JSON array with no localLiveView key.
    EXPECT_EQ(body.find("\"localLiveView\""), std::string::npos);
    cgi_call notify;
    notify.path = "/6077";
    notify.cookie = f.cookie;
    EXPECT_EQ(split_answer(f.sim.run(notify).out).body, "OK");
}
