#include "cli/session.hpp"

namespace narvo {

CliSession::~CliSession() {
    capture_rx.reset();
    if (backend) backend->close();
}

}  // namespace narvo
