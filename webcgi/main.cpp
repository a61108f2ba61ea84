// webcgi: one process per HTTP request, started by the web server under CGI/1.1.
#include "webcgi/frame/intake.h"
#include "webcgi/frame/routes.h"

int main() {
    register_route_modules();
    int status = cgi_run_request();
    unregister_route_modules();
    return status;
}
