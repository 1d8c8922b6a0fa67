#include "platform/telnet.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plat {

using namespace telnet;

namespace {
void Command(std::string& out, uint8_t verb, uint8_t opt) {
    out.push_back(static_cast<char>(kIac));
    out.push_back(static_cast<char>(verb));
    out.push_back(static_cast<char>(opt));
}
}  // namespace

// What we do ourselves: echo the caller's keys, send without go-ahead, and
// send 8-bit data.
bool TelnetCodec::WeSupport(uint8_t opt) {
    return opt == kOptEcho || opt == kOptSga || opt == kOptBinary;
}

// What we accept from the client: 8-bit data and no go-ahead. A client that
// wants to echo locally would show every key twice, so its ECHO is refused.
bool TelnetCodec::HeMay(uint8_t opt) {
    return opt == kOptSga || opt == kOptBinary;
}

void TelnetCodec::Offer(std::string& reply) {
    for (uint8_t opt : {kOptEcho, kOptSga, kOptBinary}) {
        if (us_[opt] == Q::No) {
            us_[opt] = Q::WantYes;
            Command(reply, kWill, opt);
        }
    }
    for (uint8_t opt : {kOptBinary, kOptSga}) {
        if (him_[opt] == Q::No) {
            him_[opt] = Q::WantYes;
            Command(reply, kDo, opt);
        }
    }
}

void TelnetCodec::Negotiate(uint8_t verb, uint8_t opt, std::string& reply) {
    switch (verb) {
    case kWill:
        if (!HeMay(opt)) {
            if (!refusedHim_[opt]) Command(reply, kDont, opt);
            refusedHim_[opt] = true;
        } else if (him_[opt] == Q::No) {
            him_[opt] = Q::Yes;
            Command(reply, kDo, opt);
        } else {
            him_[opt] = Q::Yes;   // the answer to our own DO
        }
        break;
    case kWont:
        if (him_[opt] == Q::Yes) Command(reply, kDont, opt);
        him_[opt] = Q::No;        // a refusal of our DO needs no answer
        break;
    case kDo:
        if (!WeSupport(opt)) {
            if (!refusedUs_[opt]) Command(reply, kWont, opt);
            refusedUs_[opt] = true;
        } else if (us_[opt] == Q::No) {
            us_[opt] = Q::Yes;
            Command(reply, kWill, opt);
        } else {
            us_[opt] = Q::Yes;
        }
        break;
    case kDont:
        if (us_[opt] == Q::Yes) Command(reply, kWont, opt);
        us_[opt] = Q::No;
        break;
    default:
        break;
    }
}

void TelnetCodec::Decode(const uint8_t* in, size_t size, std::string& data, std::string& reply) {
    size_t i = 0;
    while (i < size) {
        switch (state_) {
        case State::Data: {
            // Plain keys are the common case: take the run up to the next IAC
            // or CR at once.
            size_t j = i;
            if (afterCr_) {
                afterCr_ = false;
                if (in[i] == 0 || in[i] == '\n') { ++i; continue; }
            }
            while (j < size && in[j] != kIac && in[j] != '\r') ++j;
            data.append(reinterpret_cast<const char*>(in + i), j - i);
            i = j;
            if (i == size) break;
            if (in[i] == '\r') {
                data.push_back('\r');
                afterCr_ = true;
            } else {
                state_ = State::Iac;
            }
            ++i;
            break;
        }
        case State::Iac: {
            uint8_t b = in[i++];
            if (b == kIac) {
                data.push_back(static_cast<char>(kIac));
                afterCr_ = false;
                state_ = State::Data;
            } else if (b >= kWill && b <= kDont) {
                verb_ = b;
                state_ = State::Verb;
            } else if (b == kSb) {
                state_ = State::Sb;
                sbLength_ = 0;
            } else {
                // NOP, data mark, go-ahead, interrupt, are-you-there and the
                // editing commands mean nothing to a door.
                state_ = State::Data;
            }
            break;
        }
        case State::Verb:
            Negotiate(verb_, in[i++], reply);
            state_ = State::Data;
            break;
        case State::Sb: {
            // Subnegotiation (terminal type, window size, ...) is skipped,
            // up to its longest; what follows a longer one is keys again.
            if (sbLength_ >= kSubnegotiationMax) {
                state_ = State::Data;
                break;
            }
            const size_t room = std::min(size - i, kSubnegotiationMax - sbLength_);
            const void* p = std::memchr(in + i, kIac, room);
            if (!p) {
                i += room;
                sbLength_ += room;
                break;
            }
            const size_t next = static_cast<size_t>(static_cast<const uint8_t*>(p) - in) + 1;
            sbLength_ += next - i;
            i = next;
            state_ = State::SbIac;
            break;
        }
        case State::SbIac: {
            uint8_t b = in[i++];
            ++sbLength_;
            state_ = b == kSe ? State::Data : State::Sb;
            break;
        }
        }
    }
}

// Whether the bytes hold an IAC (0xFF): a screen's text seldom does, so it
// is looked through sixteen bytes at a time and then copied whole. IAC is
// the greatest byte there is: the bytes hold one where their greatest is.
bool TelnetCodec::HoldsIac(const uint8_t* in, size_t size) {
    size_t i = 0;
#if defined(__SSE2__)
    auto at = [in](size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)); };
    __m128i greatest = _mm_setzero_si128();
    for (; i + 64 <= size; i += 64)
        greatest = _mm_max_epu8(_mm_max_epu8(greatest, _mm_max_epu8(at(i), at(i + 16))), _mm_max_epu8(at(i + 32), at(i + 48)));
    for (; i + 16 <= size; i += 16) greatest = _mm_max_epu8(greatest, at(i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(greatest, _mm_set1_epi8(static_cast<char>(kIac)))) != 0) return true;
#endif
    for (; i < size; ++i)
        if (in[i] == kIac) return true;
    return false;
}

bool TelnetCodec::Encode(const uint8_t* in, size_t size, std::string& out) {
    if (!HoldsIac(in, size)) {
        out.append(reinterpret_cast<const char*>(in), size);
        return false;
    }
    size_t i = 0;
    while (i < size) {
        const void* p = std::memchr(in + i, kIac, size - i);
        size_t j = p ? static_cast<size_t>(static_cast<const uint8_t*>(p) - in) : size;
        out.append(reinterpret_cast<const char*>(in + i), j - i);
        if (j == size) break;
        out.push_back(static_cast<char>(kIac));
        out.push_back(static_cast<char>(kIac));
        i = j + 1;
    }
    return true;
}

}  // namespace plat
