// A logged-in administrator against coresim, with the store of the test root readable and
// writable from the test process:
//
//     nvrtest::route_fixture f;
//     EXPECT_EQ(f.post("/6117", R"({"chnid":3,"interval":5})"), "OK");
//     auto motion = f.row<motion_record>(motion_table, 3);
//     auto sent = f.requests();  // what coresim received since the login
//
// The store is opened by the root's host path, so every test has its own root; the test
// process itself runs without NVR_ROOT. Header only: the test programs link the store.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/store/store_decl.h"
#include "tests/harness/coresim_fixture.h"
#include "tests/harness/session_login.h"

namespace nvrtest {

class route_fixture {
  public:
    route_fixture() { since_ = sim.journal().size(); }
    ~route_fixture() { store_close_all(); }

    coresim_fixture sim;
    std::string cookie = admin_cookie(sim.root());

    // The whole CGI output of a JSON POST or a GET with a query.
    process_outcome call(const std::string& method, const std::string& path,
                         const std::string& text) {
        cgi_call request;
        request.method = method;
        request.path = path;
        request.cookie = cookie;
        if (method == "POST") {
            request.content_type = "application/json";
            request.body = text;
        } else {
            request.query = text;
        }
        return sim.run(request);
    }
    // The answer body of a JSON POST / of a GET.
    std::string post(const std::string& path, const std::string& body) {
        return split_answer(call("POST", path, body).out).body;
    }
    std::string get(const std::string& path, const std::string& query) {
        return split_answer(call("GET", path, query).out).body;
    }

    // What coresim received since the fixture was made (the login's own record left out).
    std::vector<journal_entry> requests() {
        std::vector<journal_entry> all = sim.journal();
        return {all.begin() + static_cast<long>(std::min(since_, all.size())), all.end()};
    }
    std::vector<int32_t> request_ids() {
        std::vector<int32_t> ids;
        for (const journal_entry& entry : requests()) ids.push_back(entry.id);
        return ids;
    }
    // Forgets the requests so far.
    void mark() { since_ = sim.journal().size(); }

    std::string db() const { return sim.root().host(kStoreMainDb); }

    // One row of a table, zero-filled when missing.
    template <class Record>
    Record row(const store_table& table, int id) {
        Record record;
        std::memset(&record, 0, sizeof record);
        store_read(db().c_str(), table, &record, id);
        store_close_all();  // the next CGI process must see its own writes
        return record;
    }
    template <class Record>
    void put(const store_table& table, const Record& record, int id) {
        ASSERT_EQ(store_write(db().c_str(), table, &record, id), 0) << store_last_message();
        store_close_all();
    }

  private:
    size_t since_ = 0;
};

// A record's payload as coresim received it.
template <class T>
T payload_as(const journal_entry& entry) {
    T value;
    std::memset(&value, 0, sizeof value);
    EXPECT_EQ(entry.payload.size(), sizeof value) << "request " << entry.id;
    std::memcpy(&value, entry.payload.data(), std::min(entry.payload.size(), sizeof value));
    return value;
}

}  // namespace nvrtest
