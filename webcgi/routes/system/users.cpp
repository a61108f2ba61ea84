// User accounts: list, add, edit, delete, customised defaults.
#include <cstdio>
#include <cstring>

#include "platform/core/nvr_root.h"
#include "platform/store/records.h"
#include "webcgi/frame/answer.h"
#include "webcgi/frame/daemon.h"
#include "webcgi/frame/json_input.h"
#include "webcgi/frame/session.h"
#include "webcgi/routes/system/system.h"
#include "webcgi/routes/system/user_json.h"

namespace {

// Sub-type and parameters for the operation log sent by send_user_operation.
constexpr int kOpLogSettings = 204;
constexpr int kOpLogUserAdded = 921;
constexpr int kOpLogUserDeleted = 922;

// The four channel texts of a user record, with their JSON keys, in the order of the masks.
constexpr size_t kChannelTextSize = sizeof(user_record::localliveview);
using channel_text = char[kChannelTextSize];
// Member pointers into user_record. Index i of this table matches channel_masks[i] in
// user_add_handler.
const struct {
    const char* key;
    channel_text user_record::*text;
} kChannelTexts[] = {
    {"localliveview", &user_record::localliveview},
    {"localplayback", &user_record::localplayback},
    {"remoteliveview", &user_record::remoteliveview},
    {"remoteplayback", &user_record::remoteplayback},
};

// Bit n set for a '1' at position n, channels 0-31.
int32_t channel_mask(const char* text) {
    // Only the first 32 characters count, and the loop stops early at a NUL. For example, "0101"
    // sets bits 1 and 3, giving 10.
    uint32_t mask = 0;
    for (int n = 0; n < 32 && text[n]; ++n) {
        if (text[n] == '1') mask |= 1u << n;
    }
    return static_cast<int32_t>(mask);
}

bool valid_permission(int32_t value) {
    // Any value of -1 or above is accepted; -2 is rejected.
    return value >= -1;
}

// Takes the members present in the request: the twenty rights and the four channel texts.
void apply_rights_and_channels(json_object* request, user_record* user) {
    // Only members present in the request are written, so an edit keeps every right and channel
    // text it does not send.
    for (int i = 0; i < kRightCount; ++i) {
        if (json_has(request, kLocalRightKeys[i]))
            user->local_rights[i] = json_int(request, kLocalRightKeys[i]);
        if (json_has(request, kRemoteRightKeys[i]))
            user->remote_rights[i] = json_int(request, kRemoteRightKeys[i]);
    }
    for (const auto& channels : kChannelTexts) {
        if (json_has(request, channels.key))
            json_text(request, channels.key, user->*channels.text, kChannelTextSize);
    }
}

void notify_users_changed(const int32_t* id) {
    // A null id sends an empty payload; otherwise the payload is the 4-byte id.
    daemon_notify(kUsersChangedRequest, id ? sizeof *id : 0, id);
}

void send_user_operation(int parameter) {
    op_log_record record;
    op_log_init(&record);
    record.sub_type = kOpLogSettings;
    record.parameter = parameter;
    op_log_send(record);
}

json_object* user_to_list_json(const user_record& user) {
    json_object* item = json_object_new_object();
    json_add_int(item, "id", user.id);
    json_add_int(item, "enable", user.enable);
    json_add_text(item, "name", user.name);
    json_add_text(item, "password", "");  // stored digests are never sent back
    json_add_int(item, "type", user.type);
    json_add_int(item, "permission", user.permission);
    for (int i = 0; i < kRightCount; ++i)
        json_add_int(item, kLocalRightKeys[i], user.local_rights[i]);
    json_add_text(item, "localliveview", user.localliveview);
    json_add_text(item, "localplayback", user.localplayback);
    json_add_int(item, "remotePermission", user.remote_permission);
    for (int i = 0; i < kRightCount; ++i)
        json_add_int(item, kRemoteRightKeys[i], user.remote_rights[i]);
    json_add_text(item, "remoteliveview", user.remoteliveview);
    json_add_text(item, "remoteplayback", user.remoteplayback);
    return item;
}

json_object* user_to_default_json(const user_record& user) {
    json_object* item = json_object_new_object();
    json_add_int(item, "id", user.id);
    json_add_int(item, "enable", user.enable);
    json_add_text(item, "name", user.name);
    json_add_text(item, "password", "");
    json_add_int(item, "type", user.type);
    json_add_int(item, "permission", user.permission);
    json_add_int(item, "remotePermission", user.remote_permission);
    return item;
}

int answer_users(const char* db, json_object* (*to_json)(const user_record&)) {
    // The static array holds kStoreMaxUsers records without using the stack, and it is reused by
    // every call.
    static user_record users[kStoreMaxUsers];
    int count = 0;
    if (read_users(db, users, &count) != 0) return cgi_error(kAnswerJson);
    json_ptr list(json_object_new_array());
    for (int i = 0; i < count; ++i) {
        // Records with enable 0 are left out, including the zeroed records that
        // user_delete_handler writes.
        if (users[i].enable != 0) json_object_array_add(list.get(), to_json(users[i]));
    }
    return cgi_answer_json(list.get());
}

}  // namespace

int user_list_handler(char*) {
    return answer_users(kStoreMainDb, user_to_list_json);
}

int user_defaults_handler(char*) {
    // Returns -1 without an answer when the OEM store file is absent.
    if (nvr::access_dev(kStoreOemDb, F_OK) != 0) return -1;  // not a customised device
    return answer_users(kStoreOemDb, user_to_default_json);
}

int user_add_handler(char* argument) {
    // Count, name check and add in one write transaction: two adds of one name cannot both pass.
    store_write_transaction transaction(kStoreMainDb);
    if (transaction.status() != 0) return cgi_answer(kAnswerText, "ERROR");
    // The count is checked inside the transaction and before parsing, so a full store answers
    // "FAILED_FULL" even for a malformed request.
    if (read_user_count(kStoreMainDb) >= kStoreMaxUsers)
        return cgi_answer(kAnswerText, "FAILED_FULL");
    json_ptr request(json_parse_object(argument));
    if (!request || !json_has(request.get(), "type") || !json_has(request.get(), "permission") ||
        !json_has(request.get(), "remotePermission")) {
        return -1;
    }
    int32_t type = json_int(request.get(), "type");
    // The type must be 0 to 3, and both permissions must be -1 or above; otherwise the handler
    // returns -1 without an answer.
    if (type < 0 || type > 3 || !valid_permission(json_int(request.get(), "permission")) ||
        !valid_permission(json_int(request.get(), "remotePermission"))) {
        return -1;
    }
    user_record user{};
    json_text(request.get(), "name", user.name, sizeof user.name);
    user_record existing{};
    // The name check runs inside the same transaction as the add.
    if (read_user_by_name(kStoreMainDb, &existing, user.name) == 0)
        return cgi_answer(kAnswerText, "SAMEUSER");

    user.enable = 1;
    json_text(request.get(), "password", user.password, sizeof user.password);
    user.type = type;
    user.permission = json_int(request.get(), "permission");
    user.remote_permission = json_int(request.get(), "remotePermission");
    apply_rights_and_channels(request.get(), &user);
    for (size_t i = 0; i < std::size(kChannelTexts); ++i)
        user.channel_masks[i] = channel_mask(user.*kChannelTexts[i].text);
    std::strcpy(user.flag_text, "0");
    int stored = add_user(kStoreMainDb, &user);
    // add_user can also report a full store, which gives the same "FAILED_FULL" answer.
    if (stored == kStoreFull) return cgi_answer(kAnswerText, "FAILED_FULL");
    if (stored != 0 || transaction.commit() != 0) return cgi_answer(kAnswerText, "ERROR");

    notify_users_changed(nullptr);
    send_user_operation(kOpLogUserAdded);
    daemon_disconnect();
    char answer[32];
    std::snprintf(answer, sizeof answer, "id=%d", user.id);
    return cgi_answer(kAnswerText, answer);
}

int user_edit_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    if (!request) return -1;
    int32_t id = json_int(request.get(), "id");
    store_write_transaction transaction(kStoreMainDb);
    user_record user{};
    // A failed transaction, a failed read or a disabled record all answer "ERROR".
    if (transaction.status() != 0 || read_user(kStoreMainDb, &user, id) != 0 || user.enable == 0) {
        return cgi_answer(kAnswerText, "ERROR");
    }
    char old_name[sizeof user.name];
    // The old name is kept because the request may rename the user, and session_end_user below
    // needs the name its sessions were opened with.
    std::memcpy(old_name, user.name, sizeof old_name);
    if (json_has(request.get(), "name")) {
        char name[sizeof user.name];
        json_text(request.get(), "name", name, sizeof name);
        user_record other{};
        // A name held by another record answers "SAMEUSER"; keeping the record's own name passes.
        if (read_user_by_name(kStoreMainDb, &other, name) == 0 && other.id != id) {
            return cgi_answer(kAnswerText, "SAMEUSER");
        }
        std::memcpy(user.name, name, sizeof name);
    }
    char password[sizeof user.password];
    // A password is replaced only when the request gives a non-empty one; otherwise the stored
    // digest stays.
    if (json_text(request.get(), "password", password, sizeof password) > 0) {
        std::memcpy(user.password, password, sizeof password);
    }
    if (json_has(request.get(), "type")) user.type = json_int(request.get(), "type");
    apply_rights_and_channels(request.get(), &user);
    if (write_user(kStoreMainDb, &user) != 0 || transaction.commit() != 0) {
        return cgi_answer(kAnswerText, "ERROR");
    }
    // Its sessions carry the old name and rights.
    session_end_user(old_name);
    notify_users_changed(&id);
    daemon_disconnect();
    return cgi_answer(kAnswerText, "OK");
}

int user_delete_handler(char* argument) {
    json_ptr request(json_parse_object(argument));
    if (!request) return -1;
    int32_t id = json_int(request.get(), "id");
    int32_t type = json_int(request.get(), "type");
    // The id and type are range-checked before the store is touched; out-of-range values return -1
    // without an answer.
    if (id < 0 || id >= kStoreMaxUsers || type < 0 || type > 3) return -1;
    store_write_transaction transaction(kStoreMainDb);
    user_record user{};
    if (transaction.status() != 0) return cgi_answer(kAnswerText, "ERROR");
    // If the read fails, user keeps its zero fill, so enable is 0 and no sessions are ended below.
    read_user(kStoreMainDb, &user, id);
    user_record cleared{};
    cleared.id = id;
    // Deleting writes a zeroed record that keeps only its id, so enable is 0 and answer_users
    // skips it.
    if (write_user(kStoreMainDb, &cleared) != 0 || transaction.commit() != 0) {
        return cgi_answer(kAnswerText, "ERROR");
    }
    if (user.enable != 0) session_end_user(user.name);
    notify_users_changed(&id);
    send_user_operation(kOpLogUserDeleted);
    daemon_disconnect();
    return cgi_answer(kAnswerText, "OK");
}

int user_notify_handler(char*) {
    // Sends the change notice with no id, as user_add_handler does.
    notify_users_changed(nullptr);
    daemon_disconnect();
    return cgi_answer(kAnswerText, "OK");
}
