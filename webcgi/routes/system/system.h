// Handlers of the system module.
#pragma once

// Login and session
int login_handler(char* argument);                 // /1000
int session_check_handler(char* argument);         // /1018
int operation_record_handler(char* argument);      // /1014
int clear_db_update_flag(char* argument);          // /1023
int clear_permission_update_flag(char* argument);  // /1024

// User accounts
int user_list_handler(char* argument);      // /6070
int user_add_handler(char* argument);       // /6071
int user_edit_handler(char* argument);      // /6072
int user_delete_handler(char* argument);    // /6073
int user_defaults_handler(char* argument);  // /6074
int user_notify_handler(char* argument);    // /6077

// Request 3505: the users changed.
constexpr int kUsersChangedRequest = 3505;
