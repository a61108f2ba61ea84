// A CGI program built on the real intake whose routes describe what they received: the handler
// argument, the form entries, and whether files named in the argument exist while it runs.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/core/nvr_root.h"
#include "webcgi/frame/answer.h"
#include "webcgi/frame/intake.h"
#include "webcgi/frame/request.h"
#include "webcgi/frame/routes.h"

namespace {

int echo(char* argument) {
    std::string text = "arg=[" + std::string(argument ? argument : "(null)") + "]\n";
    for (const cgi_form_entry* e = cgi_req().form_entries; e; e = e->next) {
        char line[4096];
        std::snprintf(line, sizeof line,
                      "entry name=[%s] file=[%s] type=[%s] length=%zu value=[%s] temp=%s\n",
                      e->name.c_str(), e->file_name.c_str(), e->content_type.c_str(),
                      e->value_length, e->value.c_str(), e->temp_name.empty() ? "no" : "yes");
        text += line;
    }
    // The first word of an upload argument is a file the handler may read.
    std::string first(argument ? argument : "");
    first = first.substr(0, first.find(' '));
    struct stat st {};
    if (!first.empty() && first[0] == '/' && nvr::stat_dev(first.c_str(), &st) == 0) {
        text += "file " + first + " size=" + std::to_string(st.st_size) + "\n";
    }
    return cgi_answer(kAnswerText, text.c_str());
}

const webreq_entry kEchoRoutes[] = {
    {"/2001", echo, route_right::open}, {"/1008", echo, route_right::open},
    {"/1019", echo, route_right::open}, {"/1010", echo, route_right::open},
    {"/6082", echo, route_right::open}, {"/oem", echo, route_right::open},
    {"/json", echo, route_right::open}, {"/vb.htm", echo, route_right::open},
};

}  // namespace

int main() {
    webreq_register(kEchoRoutes, sizeof kEchoRoutes / sizeof kEchoRoutes[0]);
    return cgi_run_request();
}
