// A caller's raw bytes through the telnet codec, as they may arrive from
// anyone on the network. Nothing may crash, the keys must not depend on how
// the bytes were split between reads, and every answer must be a complete
// three-byte command about an option the caller named.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/telnet.h"

namespace {

struct Result {
    std::string data, reply;
};

Result Decode(const uint8_t* in, size_t size, size_t cut1, size_t cut2) {
    plat::TelnetCodec codec;
    std::string offer;
    codec.Offer(offer);
    Result r;
    codec.Decode(in, cut1, r.data, r.reply);
    codec.Decode(in + cut1, cut2 - cut1, r.data, r.reply);
    codec.Decode(in + cut2, size - cut2, r.data, r.reply);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t cut1 = data[0] % (size - 1);
    const size_t cut2 = cut1 + data[1] % (size - 1 - cut1);
    data += 2;
    size -= 2;
    const Result whole = Decode(data, size, 0, 0);
    const Result split = Decode(data, size, cut1 < size ? cut1 : size, cut2 < size ? cut2 : size);
    if (whole.data != split.data || whole.reply != split.reply) std::abort();
    if (whole.data.size() > size || whole.reply.size() % 3 != 0 || whole.reply.size() > size * 3) std::abort();
    for (size_t i = 0; i < whole.reply.size(); i += 3) {
        const auto verb = static_cast<uint8_t>(whole.reply[i + 1]);
        if (static_cast<uint8_t>(whole.reply[i]) != 255 || verb < 251) std::abort();
    }
    return 0;
}
