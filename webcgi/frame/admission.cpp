#include "webcgi/frame/admission.h"

int admit_request(const webreq_entry& /*route*/) {
    return 0;
}
