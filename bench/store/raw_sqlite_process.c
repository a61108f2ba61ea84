/* The floor: the same open and one-row read with the plain SQLite calls, no store layer. */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    const char* root = getenv("NVR_ROOT");
    char path[512];
    snprintf(path, sizeof path, "%s/mnt/nand/app/qxdb.db", root ? root : "");
    sqlite3* db = NULL;
    sqlite3_stmt* stmt = NULL;
    int ok =
        sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, NULL) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT * FROM camera WHERE id = 5", -1, &stmt, NULL) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW;
    return ok ? 0 : 1;
}
