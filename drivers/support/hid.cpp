// USB HID devices, named "hid:...": reserved for a transport that carries
// whole reports; until it is written, such a name is refused with a text
// that says so.
#include "transport.h"

namespace support {
namespace {

const Registration registration{
    {.name = "hid", .carries = Carries::Reports, .open = nullptr, .missing = "HID devices are not supported yet"}};

}  // namespace
}  // namespace support
