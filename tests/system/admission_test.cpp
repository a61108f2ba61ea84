// Admission: no route runs without a live session, and none beyond the session's rights.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include "tests/harness/coresim_fixture.h"
#include "tests/harness/session_login.h"
#include "webcgi/frame/session.h"
#include "webcgi/routes/modules.h"

using namespace nvrtest;

namespace {

// Digest of the store files: a refused request must leave them byte-identical.
std::string store_state(const temp_root& root) {
    std::string all;
    for (const char* file : {"/mnt/nand/app/qxdb.db", "/mnt/nand/app/qxdb.db-wal"})
        all += root.read(file);
    // The database and its WAL are hashed together with SHA-256, so any change to either changes
    // the digest.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(all.data(), all.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

bool refused_with(const process_outcome& outcome, const std::string& status) {
    // rfind at position 0 matches only at the start, so this is a prefix check on the status line.
    return outcome.out.rfind("Status: " + status + "\r\n", 0) == 0;
}

std::string session_id_of(const std::string& cookie) {
    // The cookie starts with "sessionId=" (10 characters), followed by the 32-character id.
    return cookie.substr(10, 32);
}

}  // namespace

TEST(Admission, EveryRouteButTheLoginPageNeedsASession) {
    coresim_fixture sim;
    std::string cookie = admin_cookie(sim.root());
    // forged has the right shape but an unknown id; other_user pairs the admin's real id with
    // another name.
    std::string forged = "sessionId=" + std::string(32, '7') + "; userName=admin";
    std::string other_user = "sessionId=" + session_id_of(cookie) + "; userName=root";
    std::string before = store_state(sim.root());
    int checked = 0;
    for (const route_module* module : kRouteModules) {
        for (int i = 0; i < module->count; ++i) {
            const webreq_entry& route = module->routes[i];
            // Only /1000 and /1018 may be open; every other route must refuse.
            if (route.right == route_right::open) {
                EXPECT_TRUE(std::string(route.path) == "/1000" ||
                            std::string(route.path) == "/1018")
                    << route.path;
                continue;
            }
            // Each protected route is tried with no cookie, the forged one and the mismatched
            // user, by both GET and POST.
            for (const std::string& bad_cookie : {std::string(), forged, other_user}) {
                for (const char* method : {"GET", "POST"}) {
                    cgi_call call;
                    call.method = method;
                    call.path = route.path;
                    call.cookie = bad_cookie;
                    if (call.method == "POST") {
                        call.content_type = "application/json";
                        call.body = "{\"id\":0}";
                    }
                    process_outcome outcome = sim.run(call);
                    EXPECT_TRUE(refused_with(outcome, "401 Unauthorized"))
                        << route.path << " " << outcome.out;
                    EXPECT_EQ(outcome.out,
                              "Status: 401 Unauthorized\r\nContent-type: text/plain\r\n\r\nlogin "
                              "required\n");
                }
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(store_state(sim.root()), before);
    // Nothing reached the core daemon either.
    EXPECT_TRUE(sim.journal().empty() || sim.journal().back().id == 3485);
}

TEST(Admission, RefusedUploadNeverReachesTheDisk) {
    coresim_fixture sim;
    admin_cookie(sim.root());
    cgi_call call;
    call.method = "POST";
    call.path = "/6071";
    call.content_type = "multipart/form-data; boundary=XyZ";
    // A 1 MiB file part: the refused request must not leave /tmp/big.bin behind.
    call.body = multipart_body(
        "XyZ", {{"Content-Disposition: form-data; name=\"file\"; filename=\"big.bin\"",
                 std::string(1 << 20, 'x')}});
    EXPECT_TRUE(refused_with(sim.run(call), "401 Unauthorized"));
    EXPECT_FALSE(sim.root().exists("/tmp/big.bin"));
}

TEST(Admission, RightsOfTheSessionsUser) {
    coresim_fixture sim;
    admin_cookie(sim.root());
    // The guest has no rights, so /6070 is forbidden, while /1014 needs only a live session.
    add_user(sim.root(), "guest", "pw", {"--type", "2", "--no-rights"});
    std::string guest = login_cookie(sim.root(), "guest", "pw");
    ASSERT_FALSE(guest.empty());
    cgi_call users;
    users.path = "/6070";
    users.cookie = guest;
    EXPECT_EQ(sim.run(users).out,
              "Status: 403 Forbidden\r\nContent-type: text/plain\r\n\r\npermission denied\n");
    cgi_call any_session;
    any_session.path = "/1014";
    any_session.cookie = guest;
    EXPECT_EQ(split_answer(sim.run(any_session).out).body, "OK");
    users.cookie = admin_cookie(sim.root());
    EXPECT_EQ(split_answer(sim.run(users).out).header, "Content-type: application/json\r\n\r\n");
}

TEST(Admission, IdleSessionsExpire) {
    coresim_fixture sim;
    std::string cookie = admin_cookie(sim.root());
    cgi_call call;
    call.path = "/1014";
    call.cookie = cookie;
    EXPECT_EQ(split_answer(sim.run(call).out).body, "OK");
    // Age the session past the idle time (default 1200 s).
    std::string path = sim.root().host("/dev/shm/websession/" + session_id_of(cookie));
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.good());
    int64_t last_used = 0;
    file.seekg(offsetof(web_session, last_used));
    file.read(reinterpret_cast<char*>(&last_used), sizeof last_used);
    last_used -= 1201;
    file.seekp(offsetof(web_session, last_used));
    file.write(reinterpret_cast<const char*>(&last_used), sizeof last_used);
    file.close();
    EXPECT_TRUE(refused_with(sim.run(call), "401 Unauthorized"));
    // The refused call also deletes the expired session's file.
    EXPECT_FALSE(sim.root().exists("/dev/shm/websession/" + session_id_of(cookie)));
}

TEST(Admission, LiveSessionsAreBounded) {
    coresim_fixture sim;
    add_user(sim.root(), "admin", "pw");
    // With session_max at 3, only three of the five logins below still answer as live sessions.
    run_process(
        {bin_path("nvrdb"), "--root", sim.root().path(), "param", "set", "session_max", "3"}, {},
        "");
    std::vector<std::string> cookies;
    for (int i = 0; i < 5; ++i) cookies.push_back(login_cookie(sim.root(), "admin", "pw"));
    int live = 0;
    for (const std::string& cookie : cookies) {
        cgi_call call;
        call.path = "/1014";
        call.cookie = cookie;
        live += split_answer(sim.run(call).out).body == "OK";
    }
    EXPECT_EQ(live, 3);
}
