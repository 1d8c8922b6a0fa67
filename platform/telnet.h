// The telnet side of the serial port: what a telnet FOSSIL driver does on a
// socket. Negotiation is taken out of the caller's bytes and answered, so the
// kit sees only the keys; data bytes 0xFF are doubled on the way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

namespace telnet {
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kBreak = 243;
constexpr uint8_t kSe = 240;

constexpr uint8_t kOptBinary = 0;
constexpr uint8_t kOptEcho = 1;
constexpr uint8_t kOptSga = 3;
}  // namespace telnet

class TelnetCodec {
public:
    // Offers character mode as a telnet BBS does: we echo, we suppress
    // go-ahead, binary both ways, and we ask the client to suppress go-ahead.
    void Offer(std::string& reply);

    // Takes the caller's bytes as they arrived (a sequence may be split
    // anywhere between two calls). Key bytes go to data; answers to the
    // client's requests go to reply, to be sent as they are.
    void Decode(const uint8_t* in, size_t size, std::string& data, std::string& reply);

    // True while a command (IAC ..., a subnegotiation) has begun and not
    // ended; the bytes that follow are taken as part of it.
    bool InCommand() const { return state_ != State::Data; }
    // Gives up a command that has begun: the bytes that follow are keys
    // again. For a command whose rest did not come with it (line noise or a
    // flood of random bytes, never a client, which sends its commands whole).
    void AbandonCommand() { state_ = State::Data; }

    // The longest subnegotiation taken: we agree to no option that has one,
    // so only noise can make a longer one, and it must not swallow the
    // caller's keys for ever.
    static constexpr size_t kSubnegotiationMax = 512;

    // Door output with every 0xFF doubled; true when it doubled one.
    static bool Encode(const uint8_t* in, size_t size, std::string& out);
    // Whether door output holds a 0xFF, which Encode doubles: where it holds
    // none it goes on the line as it is.
    static bool HoldsIac(const uint8_t* in, size_t size);

    // Whether an option is in effect on our side or the client's.
    bool LocalEnabled(uint8_t opt) const { return us_[opt] == Q::Yes; }
    bool RemoteEnabled(uint8_t opt) const { return him_[opt] == Q::Yes; }

private:
    // The option state of each side as RFC 1143 keeps it, so that a refusal
    // is never answered again and a confirmation never starts a loop.
    enum class Q : uint8_t { No, Yes, WantYes };
    enum class State : uint8_t { Data, Iac, Verb, Sb, SbIac };

    static bool WeSupport(uint8_t opt);
    static bool HeMay(uint8_t opt);
    void Negotiate(uint8_t verb, uint8_t opt, std::string& reply);

    Q us_[256] = {};
    Q him_[256] = {};
    // Options whose request we have refused once, on our side (a DO) and on
    // the client's (a WILL). A refusal leaves the option off, where it was:
    // the same request again asks nothing new and gets no second answer, so
    // a client repeating it cannot make us queue answers for ever.
    bool refusedUs_[256] = {};
    bool refusedHim_[256] = {};
    State state_ = State::Data;
    uint8_t verb_ = 0;
    size_t sbLength_ = 0;    // bytes of the subnegotiation taken so far
    bool afterCr_ = false;   // a CR was the last key: a NUL or LF behind it belongs to it
};

}  // namespace plat
