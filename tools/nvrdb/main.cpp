// nvrdb: the config store tool. Creates a store with factory defaults, manages users and
// parameters, and dumps tables as JSON.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/nvr_root.h"
#include "platform/store/records.h"
#include "webcgi/frame/answer.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: nvrdb [--root DIR] COMMAND\n"
    "  init [--oem]                          create the store with factory defaults\n"
    "                                        (--oem also creates the customised users file)\n"
    "  user add NAME [--type N] [--no-rights] add a user; password on standard input\n"
    "  user passwd NAME                      change a password; password on standard input\n"
    "  param get KEY | param set KEY VALUE   read or store a parameter\n"
    "  dump TABLE [--db main|anpr|oem] [--secrets]\n"
    "                                        print a table (or \"params\") as JSON\n"
    "The root comes from --root or NVR_ROOT (unset: the device's own file system).\n";

// words collects the non-option arguments in order, words[0] being the command; options may appear
// anywhere, so "nvrdb user --type 2 add bob" works.
struct options {
    std::vector<std::string> words;
    std::string root;
    bool root_given = false;
    int type = 0;
    bool no_rights = false;
    bool oem = false;
    bool secrets = false;
    std::string db;
};

// Every format carries exactly one %s; callers with no detail end the format with %s so the
// default empty detail fills it. Always returns exit status 2.
int usage_error(const char* format, const char* detail = "") {
    std::fprintf(stderr, "nvrdb: ");
    std::fprintf(stderr, format, detail);
    std::fprintf(stderr, "\n%s", kUsage);
    return kExitUsage;
}

// Adds the store's last message when there is one, and a hint to run init when the store is
// missing.
int store_failure(const char* what, int status) {
    std::fprintf(stderr, "nvrdb: %s: %s", what, store_status_text(status));
    if (*store_last_message()) std::fprintf(stderr, " (%s)", store_last_message());
    if (status == kStoreMissing) std::fprintf(stderr, "; run \"nvrdb init\" first");
    std::fprintf(stderr, "\n");
    return kExitFailure;
}

bool parse_int(const char* text, int* value) {
    errno = 0;
    char* end = nullptr;
    long parsed = std::strtol(text, &end, 10);
    // Rejects empty text, trailing characters, overflow reported through errno, and values outside
    // int32. Example: "12x" fails; "-5" parses, then the --type range check rejects it.
    if (!*text || *end || errno || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    *value = static_cast<int>(parsed);
    return true;
}

// Returns 0, or the exit status of a usage error.
int parse_options(int argc, char** argv, options* opts) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--root" || arg == "--type" || arg == "--db") {
            if (!has_value) return usage_error("%s needs a value", argv[i]);
            const char* value = argv[++i];
            if (arg == "--root") {
                opts->root = value;
                opts->root_given = true;
            } else if (arg == "--db") {
                opts->db = value;
            } else if (!parse_int(value, &opts->type) || opts->type < 0 || opts->type > 3) {
                return usage_error("--type must be 0 to 3, not \"%s\"", value);
            }
        } else if (arg == "--no-rights") {
            opts->no_rights = true;
        } else if (arg == "--oem") {
            opts->oem = true;
        } else if (arg == "--secrets") {
            opts->secrets = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option %s", argv[i]);
        } else {
            opts->words.push_back(arg);
        }
    }
    return 0;
}

// The root must be an existing folder; NVR_ROOT is set before any device path is mapped.
int set_root(const options& opts) {
    // --root wins over NVR_ROOT; an empty result means the device's own file system and skips the
    // folder check.
    std::string root =
        opts.root_given ? opts.root : (std::getenv("NVR_ROOT") ? std::getenv("NVR_ROOT") : "");
    if (opts.root_given && root.empty()) return usage_error("--root needs a folder%s");
    struct stat st {};
    if (!root.empty() && (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        std::fprintf(stderr, "nvrdb: root %s is not a folder\n", root.c_str());
        return kExitFailure;
    }
    // NVR_ROOT is written only for --root; otherwise the environment already holds the value used.
    if (opts.root_given) setenv("NVR_ROOT", root.c_str(), 1);
    return 0;
}

// Reads the password from the first line of standard input and gives its MD5 digest in
// lower-case hex (the form the browser's login sends).
int read_password_digest(char digest_hex[33]) {
    char line[1024];
    if (!std::fgets(line, sizeof line, stdin)) {
        std::fprintf(stderr, "nvrdb: no password on standard input\n");
        return kExitUsage;
    }
    // Cuts at the first CR or LF, so "secret\r\n" hashes the six bytes "secret".
    size_t length = std::strcspn(line, "\r\n");
    line[length] = '\0';
    if (length == 0) {
        std::fprintf(stderr, "nvrdb: empty password\n");
        return kExitUsage;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    int ok = EVP_Digest(line, length, digest, &digest_length, EVP_md5(), nullptr);
    // The plain password is wiped before any later return.
    OPENSSL_cleanse(line, sizeof line);
    if (!ok || digest_length != 16) {
        std::fprintf(stderr, "nvrdb: MD5 failed\n");
        return kExitFailure;
    }
    for (unsigned i = 0; i < digest_length; ++i) {
        // Each call writes two digits and a NUL that the next call overwrites; 16 bytes give 32
        // digits plus a NUL at index 32, filling the 33-byte buffer.
        std::snprintf(digest_hex + 2 * i, 3, "%02x", digest[i]);
    }
    return 0;
}

// With all, each channel string becomes kStoreChannels '1' characters and each mask -1, which sets
// every bit; without it, everything is zero.
void set_rights(user_record* user, bool all) {
    char channels = all ? '1' : '0';
    for (char* text :
         {user->localliveview, user->localplayback, user->remoteliveview, user->remoteplayback}) {
        std::memset(text, channels, kStoreChannels);
        text[kStoreChannels] = '\0';
    }
    for (int i = 0; i < kRightCount; ++i) {
        user->local_rights[i] = all ? 1 : 0;
        user->remote_rights[i] = all ? 1 : 0;
    }
    for (int32_t& mask : user->channel_masks) mask = all ? -1 : 0;  // channels 0-31
    user->permission = all ? -1 : 0;
    user->remote_permission = all ? -1 : 0;
}

// Main and anpr stores always, oem only with --oem; stops at the first failure, keeping stores
// already made.
int command_init(const options& opts) {
    std::vector<const char*> files = {kStoreMainDb, kStoreAnprDb};
    if (opts.oem) files.push_back(kStoreOemDb);
    for (const char* db : files) {
        int status = store_init(db);
        if (status != 0) return store_failure(db, status);
        std::printf("%s ready\n", db);
    }
    return 0;
}

int command_user(const options& opts) {
    const auto& words = opts.words;
    // Needs exactly "user add NAME" or "user passwd NAME".
    if (words.size() != 3 || (words[1] != "add" && words[1] != "passwd")) {
        return usage_error("user needs add NAME or passwd NAME%s");
    }
    const std::string& name = words[2];
    // The bound comes from the name field's size, keeping room for its NUL.
    if (name.empty() || name.size() > sizeof(user_record::name) - 1) {
        return usage_error("user names have 1 to 63 characters%s");
    }
    char digest[33] = {};
    // The password is read before the transaction opens, so no transaction is held while waiting
    // on standard input.
    int exit_status = read_password_digest(digest);
    if (exit_status != 0) return exit_status;

    // The lookup and the write run in one write transaction, so the existence check and the change
    // stay together.
    store_write_transaction transaction(kStoreMainDb);
    if (transaction.status() != 0) return store_failure(kStoreMainDb, transaction.status());
    user_record user{};
    int status = read_user_by_name(kStoreMainDb, &user, name.c_str());
    if (status != 0 && status != kStoreNotFound) return store_failure("reading users", status);
    if (words[1] == "add") {
        if (status == 0) {
            std::fprintf(stderr, "nvrdb: user %s exists\n", name.c_str());
            return kExitFailure;
        }
        // add starts from a blank record, so nothing read for the name check carries over.
        user = user_record{};
        user.enable = 1;
        std::snprintf(user.name, sizeof user.name, "%s", name.c_str());
        user.type = opts.type;
        set_rights(&user, !opts.no_rights);
        std::snprintf(user.flag_text, sizeof user.flag_text, "0");
        std::memcpy(user.password, digest, sizeof digest);
        status = add_user(kStoreMainDb, &user);
    } else {
        if (status == kStoreNotFound) {
            std::fprintf(stderr, "nvrdb: no user %s\n", name.c_str());
            return kExitFailure;
        }
        // passwd keeps every other field as read and replaces only the password, copying its 32
        // hex digits and NUL.
        std::memcpy(user.password, digest, sizeof digest);
        status = write_user(kStoreMainDb, &user);
    }
    // commit is reached only when the add or write succeeded.
    if (status == 0) status = transaction.commit();
    if (status != 0) return store_failure("writing the user", status);
    std::printf("user %s (id %d) stored\n", user.name, user.id);
    return 0;
}

int command_param(const options& opts) {
    const auto& words = opts.words;
    // get takes three words and set takes four.
    bool get = words.size() == 3 && words[1] == "get";
    bool set = words.size() == 4 && words[1] == "set";
    if (!get && !set) return usage_error("param needs get KEY or set KEY VALUE%s");
    const char* key = words[2].c_str();
    if (!*key) return usage_error("empty parameter key%s");
    if (set) {
        int status = add_param_value(kStoreMainDb, key, words[3].c_str());
        return status == 0 ? 0 : store_failure(key, status);
    }
    // A 64 KiB buffer for the value; a longer value is handled by get_param_value.
    std::vector<char> value(65536);
    int status = get_param_value(kStoreMainDb, key, value.data(), value.size(), "");
    if (status == kStoreNotFound) {
        std::fprintf(stderr, "nvrdb: no parameter %s\n", key);
        return kExitFailure;
    }
    if (status != 0) return store_failure(key, status);
    std::printf("%s\n", value.data());
    return 0;
}

// An explicit --db wins, and an unknown name gives null. Otherwise params and main-store tables
// use main, then anpr if flagged, else oem.
const char* dump_db(const options& opts, const store_table* table) {
    if (opts.db == "main") return kStoreMainDb;
    if (opts.db == "anpr") return kStoreAnprDb;
    if (opts.db == "oem") return kStoreOemDb;
    if (!opts.db.empty()) return nullptr;
    if (!table || (table->files & kStoreInMain)) return kStoreMainDb;
    return (table->files & kStoreInAnpr) ? kStoreAnprDb : kStoreOemDb;
}

// Declared ahead because command_dump calls it before its definition.
int dump_params(const char* db, json_object* out);

int command_dump(const options& opts) {
    if (opts.words.size() != 2) return usage_error("dump needs a table name%s");
    const std::string& name = opts.words[1];
    const store_table* table = store_find_table(name.c_str());
    if (!table && name != "params") return usage_error("no table %s", name.c_str());
    const char* db = dump_db(opts, table);
    if (!db) return usage_error("--db is main, anpr or oem, not %s", opts.db.c_str());

    // Tables print as an array of rows, params as one object of key and value.
    json_ptr result(table ? json_object_new_array() : json_object_new_object());
    unsigned json_options = opts.secrets ? kJsonShowSecrets : kJsonOmitSecrets;
    int status = 0;
    if (!table) {
        status = dump_params(db, result.get());
    } else if (table->key_field >= 0) {
        void* rows = nullptr;
        int count = 0;
        status = store_read_all_alloc(db, *table, &rows, &count);
        for (int i = 0; i < count; ++i) {
            const auto* row = static_cast<const unsigned char*>(rows) + i * table->record.size;
            json_object_array_add(result.get(),
                                  store_record_to_json(table->record, row, json_options));
        }
        std::free(rows);
    } else {
        // Keyed rows (schedules): the key is not part of the record, so it leads each object.
        std::vector<unsigned char> row(table->record.size);
        // Ids 0 to max_rows - 1 are tried; missing ids are skipped, and any other error stops the
        // loop.
        for (int id = 0; id < table->max_rows && (status == 0 || status == kStoreNotFound); ++id) {
            status = store_read(db, *table, row.data(), id);
            if (status != 0) continue;
            json_object* entry = json_object_new_object();
            json_object_object_add(entry, table->key_column, json_object_new_int(id));
            json_ptr fields(store_record_to_json(table->record, row.data(), json_options));
            json_object_object_foreach(fields.get(), key, value) {
                // json_object_get adds a reference, since fields releases its own when each
                // iteration ends.
                json_object_object_add(entry, key, json_object_get(value));
            }
            json_object_array_add(result.get(), entry);
        }
        // A missing last id is not an error.
        if (status == kStoreNotFound) status = 0;
    }
    if (status != 0) return store_failure(db, status);
    std::printf("%s\n",
                json_object_to_json_string_ext(
                    result.get(), JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE));
    return 0;
}

int dump_params(const char* db, json_object* out) {
    // The lambda captures nothing, so it converts to a plain function pointer; out travels as
    // context, and a null value becomes "".
    return store_for_each_param(
        db,
        [](const char* key, const char* value, void* context) {
            json_object_object_add(static_cast<json_object*>(context), key,
                                   json_object_new_string(value ? value : ""));
        },
        out);
}

}  // namespace

// Options first, then the root, which must be set before any store path is used, then one command;
// store_close_all runs after every command that was dispatched.
int main(int argc, char** argv) {
    options opts;
    int exit_status = parse_options(argc, argv, &opts);
    if (exit_status != 0) return exit_status;
    if (opts.words.empty()) return usage_error("no command%s");
    exit_status = set_root(opts);
    if (exit_status != 0) return exit_status;

    const std::string& command = opts.words[0];
    // "init" with extra words falls through to the unknown-command error.
    if (command == "init" && opts.words.size() == 1) {
        exit_status = command_init(opts);
    } else if (command == "user") {
        exit_status = command_user(opts);
    } else if (command == "param") {
        exit_status = command_param(opts);
    } else if (command == "dump") {
        exit_status = command_dump(opts);
    } else {
        exit_status = usage_error("unknown command %s", command.c_str());
    }
    store_close_all();
    return exit_status;
}
