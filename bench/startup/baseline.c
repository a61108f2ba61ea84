/* The yardstick: a minimal C program that does what a store-only route does, parse the request's
 * JSON with json-c, read the user rows with SQLite, print them as JSON, and nothing else. */
#include <json-c/json.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    const char* root = getenv("NVR_ROOT");
    const char* body = getenv("BENCH_BODY");
    char path[512];
    snprintf(path, sizeof path, "%s/mnt/nand/app/qxdb.db", root ? root : "");
    json_object* request = json_tokener_parse(body ? body : "{}");
    sqlite3* db = NULL;
    sqlite3_stmt* stmt = NULL;
    json_object* list = json_object_new_array();
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, NULL) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT id, enable, name, type FROM user ORDER BY id", -1, &stmt, NULL) ==
            SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            json_object* item = json_object_new_object();
            json_object_object_add(item, "id", json_object_new_int(sqlite3_column_int(stmt, 0)));
            json_object_object_add(item, "enable", json_object_new_int(sqlite3_column_int(stmt, 1)));
            json_object_object_add(item, "name", json_object_new_string((const char*)sqlite3_column_text(stmt, 2)));
            json_object_object_add(item, "type", json_object_new_int(sqlite3_column_int(stmt, 3)));
            json_object_array_add(list, item);
        }
    }
    printf("Content-type: application/json\r\n\r\n%s", json_object_to_json_string(list));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    json_object_put(list);
    json_object_put(request);
    return 0;
}
