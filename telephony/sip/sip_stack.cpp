// Sofia-SIP's user agent (nua) on a thread of its own. Media are this system's own, so the
// agent's media handling is off: the session descriptions travel as message bodies, read
// and written by sdp.cpp.
#include "telephony/sip/sip_stack.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <future>
#include <set>

#include <sofia-sip/msg_addr.h>
#include <sofia-sip/msg_header.h>
#include <sofia-sip/nua.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/su_log.h>
#include <sofia-sip/su_wait.h>
#include <sofia-sip/url.h>

#include "base/log.h"

extern "C" {
// These are Sofia-SIP's module log objects, declared here so that Run can silence them.
extern su_log_t nua_log[];
extern su_log_t nta_log[];
extern su_log_t tport_log[];
}

namespace telephony::sip {
namespace {

void LogF(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogF(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // vsnprintf truncates the message to 511 characters.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    base::WriteRunLog(text);
}

std::string UrlText(const url_t* url) {
    if (url == nullptr) return {};
    char buffer[512];
    issize_t n = url_e(buffer, sizeof buffer, url);
    // Returns an empty string when encoding fails or would not fit in 512 bytes, rather than a
    // truncated URI.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

std::string UserOf(const url_t* url) {
    // The user part is capped at 127 characters.
    return url != nullptr && url->url_user != nullptr ? std::string(url->url_user).substr(0, 127) : std::string();
}

// Keys of a SIP INFO body: "Signal=5" lines (application/dtmf-relay) or the bare keys
// (application/dtmf).
std::string InfoKeys(const sip_t* sip) {
    // The result is empty when the body or its content type is missing. The type is compared in
    // lowercase, and at most 1024 body bytes are read.
    std::string keys;
    if (sip == nullptr || sip->sip_payload == nullptr || sip->sip_content_type == nullptr ||
        sip->sip_content_type->c_type == nullptr)
        return keys;
    std::string type = sip->sip_content_type->c_type;
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string body(sip->sip_payload->pl_data, std::min<size_t>(sip->sip_payload->pl_len, 1024));
    auto isKey = [](char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D'); };
    if (type == "application/dtmf-relay") {
        size_t at = 0;
        // Searching for "ignal" matches both "Signal" and "signal" without folding case. For each
        // match, the first non-blank character after the next '=' is one key. Example:
        // "Signal=5\r\nDuration=160" gives "5".
        while ((at = body.find("ignal", at)) != std::string::npos) {
            size_t eq = body.find('=', at);
            if (eq == std::string::npos) break;
            size_t k = body.find_first_not_of(" \t", eq + 1);
            if (k != std::string::npos) {
                // Uppercased, so "a" counts as key A.
                char c = static_cast<char>(std::toupper(static_cast<unsigned char>(body[k])));
                if (isKey(c)) keys += c;
            }
            // Resumes after the '=', so each signal is read once.
            at = eq + 1;
        }
    } else if (type == "application/dtmf") {
        // Every key character in an application/dtmf body counts and everything else is skipped.
        // Example: "1 2#" gives "12#".
        for (char c : body) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (isKey(c)) keys += c;
        }
    }
    return keys;
}

}  // namespace

// State of the stack. The command queue under mutex is shared with the callers of Post, and
// stopping is set by the destructor. Everything else is used only on the stack's thread, including
// the commands, which run there through OnPipe.
struct SipStack::Impl {
    su_root_t* root = nullptr;
    nua_t* nua = nullptr;
    // The read end is registered with the root, and the write end is written by Post. Each is -1
    // when not open.
    int pipe[2] = {-1, -1};
    su_wait_t wait[1];
    std::mutex mutex;
    std::vector<std::function<void()>> commands;
    std::atomic<bool> stopping{false};
    bool shutdownDone = false;
    std::promise<bool> ready;
    // Holds each dialog's SipLeg by its handle until the dialog reaches the terminated state.
    std::map<nua_handle_t*, std::shared_ptr<SipLeg>> legs;
    std::set<nua_handle_t*> refused;  // handles answered with an error, destroyed when done
    // For each source address: the wall-clock second of its latest counted INVITE and the count
    // within that second.
    std::map<uint32_t, std::pair<time_t, int>> invites;  // per source: second, count
    nua_handle_t* registration = nullptr;
    int authTries = 0;
    su_timer_t* retry = nullptr;
};

SipStack::SipStack(const SipSettings& settings, Listener& listener)
    : settings_(settings), listener_(listener), impl_(std::make_unique<Impl>()) {}

// This runs only when the thread was started. The empty command writes to the pipe, so
// su_root_step returns before its 500 ms wait and sees stopping. The join then waits for
// unregistration and shutdown.
SipStack::~SipStack() {
    if (thread_.joinable()) {
        impl_->stopping.store(true);
        Post([] {});
        thread_.join();
    }
}

bool SipStack::Start() {
    // The future is taken before the thread starts, because Run sets the promise.
    std::future<bool> ready = impl_->ready.get_future();
    thread_ = std::thread([this] { Run(); });
    bool ok = ready.get();
    // On failure Run has already set ready to false and is returning, so the join ends promptly.
    if (!ok) thread_.join();
    return ok;
}

void SipStack::Post(std::function<void()> command) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Queued under the mutex. OnPipe runs the commands in order on the stack's thread.
        impl_->commands.push_back(std::move(command));
    }
    char byte = 1;
    // The byte only wakes the thread. If the nonblocking pipe is full, bytes are already pending,
    // so the thread still wakes and drains the whole queue. After Run closes the pipe, pipe[1] is
    // -1 and nothing is written.
    if (impl_->pipe[1] >= 0) [[maybe_unused]] ssize_t n = ::write(impl_->pipe[1], &byte, 1);
}

namespace {

// The stack's callbacks reach the stack object through these.
struct Callbacks {
    static int OnPipe(su_root_magic_t*, su_wait_t*, su_wakeup_arg_t* arg);
    static void OnEvent(nua_event_t event, int status, char const* phrase, nua_t* nua, nua_magic_t* magic,
                        nua_handle_t* nh, nua_hmagic_t* hmagic, sip_t const* sip, tagi_t tags[]);
};

}  // namespace

// Everything below runs on the stack's thread.
class SipStackThread {
  public:
    SipStackThread(SipStack& stack, SipStack::Impl& impl, const SipSettings& settings, SipStack::Listener& listener,
                   std::atomic<int>& byAddress, std::atomic<int>& byRate)
        : stack_(stack), impl_(impl), settings_(settings), listener_(listener), byAddress_(byAddress), byRate_(byRate) {}

    void Event(nua_event_t event, int status, char const* phrase, nua_t* nua, nua_handle_t* nh, sip_t const* sip,
               tagi_t tags[]);
    void Register();

  private:
    void Invite(nua_t* nua, nua_handle_t* nh, sip_t const* sip);
    void ReInvite(nua_t* nua, nua_handle_t* nh, SipLeg& leg, sip_t const* sip);
    void Refuse(nua_t* nua, nua_handle_t* nh, int status, const char* phrase);
    void InviteAnswer(nua_handle_t* nh, SipLeg& leg, int status, sip_t const* sip);
    void RegisterAnswer(nua_handle_t* nh, int status, char const* phrase, sip_t const* sip);
    bool Authenticate(nua_handle_t* nh, sip_t const* sip);
    void End(SipLeg& leg);

    SipStack& stack_;
    SipStack::Impl& impl_;
    const SipSettings& settings_;
    SipStack::Listener& listener_;
    std::atomic<int>& byAddress_;
    std::atomic<int>& byRate_;
};

namespace {
SipStackThread* threadOf(void* magic) {
    // The magic is the SipStackThread that Run passes to nua_create; it lives in Run's frame.
    return static_cast<SipStackThread*>(magic);
}
}  // namespace

int Callbacks::OnPipe(su_root_magic_t*, su_wait_t*, su_wakeup_arg_t* arg) {
    auto* impl = reinterpret_cast<SipStack::Impl*>(arg);
    char buffer[256];
    // Drains every pending byte, since several Posts may each have written one before the thread
    // woke.
    while (::read(impl->pipe[0], buffer, sizeof buffer) > 0) {
    }
    std::vector<std::function<void()>> commands;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        // Swapped out so the commands run without the mutex held, and other threads' Posts are not
        // blocked while they run.
        commands.swap(impl->commands);
    }
    for (auto& command : commands) command();
    return 0;
}

void Callbacks::OnEvent(nua_event_t event, int status, char const* phrase, nua_t* nua, nua_magic_t* magic,
                        nua_handle_t* nh, nua_hmagic_t*, sip_t const* sip, tagi_t tags[]) {
    threadOf(magic)->Event(event, status, phrase, nua, nh, sip, tags);
}

void SipStackThread::Refuse(nua_t* nua, nua_handle_t* nh, int status, const char* phrase) {
    // NUTAG_WITH_THIS answers the request currently being handled.
    nua_respond(nh, status, phrase, NUTAG_WITH_THIS(nua), TAG_END());
    // Recorded so the terminated state destroys the handle. Refused handles never enter legs.
    impl_.refused.insert(nh);
}

void SipStackThread::End(SipLeg& leg) {
    {
        std::lock_guard<std::mutex> lock(leg.mutex);
        // A leg ends, and the listener hears of it, only once, even when a BYE and the terminated
        // state both arrive.
        if (leg.phase == LegPhase::kEnded) return;
        leg.phase = LegPhase::kEnded;
    }
    listener_.OnLegChanged(leg);
}

void SipStackThread::Invite(nua_t* nua, nua_handle_t* nh, sip_t const* sip) {
    // Who sent it: the address the request came from, not what its headers claim.
    uint32_t source = 0;
    int sourcePort = 0;
    su_addrinfo_t* ai = msg_addrinfo(nua_current_request(nua));
    if (ai != nullptr && ai->ai_addr != nullptr && ai->ai_family == AF_INET) {
        const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        source = ntohl(sa->sin_addr.s_addr);
        sourcePort = ntohs(sa->sin_port);
    }
    char sourceText[32];
    std::snprintf(sourceText, sizeof sourceText, "%u.%u.%u.%u:%d", source >> 24, (source >> 16) & 255, (source >> 8) & 255,
                  source & 255, sourcePort);
    if (!IsAllowed(settings_.allow, source)) {
        byAddress_.fetch_add(1);
        LogF("SIP: INVITE from %s refused (not in SIP_ALLOW)", sourceText);
        Refuse(nua, nh, 403, "Forbidden");
        return;
    }
    time_t now = std::time(nullptr);
    // The map is cleared whole above 10000 sources, which bounds its size. All counts then
    // restart.
    if (impl_.invites.size() > 10000) impl_.invites.clear();
    auto& [second, count] = impl_.invites[source];
    if (second != now) {
        second = now;
        count = 0;
    }
    // Counted per wall-clock second. With inviteRate 20, the 21st INVITE from one address in the
    // same second gets 503 and one log line; later ones in that second are refused without
    // logging.
    if (++count > settings_.inviteRate) {
        byRate_.fetch_add(1);
        if (count == settings_.inviteRate + 1) LogF("SIP: too many INVITEs from %s, refused with 503", sourceText);
        Refuse(nua, nh, 503, "Service Unavailable");
        return;
    }
    SdpMedia media;
    // The INVITE needs an SDP body that parses and offers at least one codec from SIP_CODECS;
    // otherwise it gets 488.
    if (sip->sip_payload == nullptr ||
        !ParseSdp(std::string_view(sip->sip_payload->pl_data, sip->sip_payload->pl_len), media) ||
        ChooseCodec(media, settings_.codecs) < 0) {
        LogF("SIP: INVITE from %s without usable audio, refused with 488", sourceText);
        Refuse(nua, nh, 488, "Not Acceptable Here");
        return;
    }
    auto leg = std::make_shared<SipLeg>(false);
    leg->handle = nh;
    leg->remote = media;
    leg->source = sourceText;
    if (sip->sip_from != nullptr) {
        leg->caller = UserOf(sip->sip_from->a_url);
        leg->fromUri = UrlText(sip->sip_from->a_url);
    }
    if (sip->sip_request != nullptr) {
        leg->callee = UserOf(sip->sip_request->rq_url);
        leg->requestUri = UrlText(sip->sip_request->rq_url);
    }
    // Entered before the offer, so later events on this handle find the leg. It stays in legs even
    // after a 486, until the terminated state removes it.
    impl_.legs[nh] = leg;
    nua_handle_bind(nh, leg.get());
    // OnOffer runs on this thread under the card's line lock. false means no line was free and
    // waiting.
    if (!listener_.OnOffer(leg)) {
        LogF("SIP: INVITE from %s to '%s': no free line, 486", sourceText, leg->callee.c_str());
        {
            std::lock_guard<std::mutex> lock(leg->mutex);
            // Marked ended so End, on the later terminated state, returns without notifying the
            // listener.
            leg->phase = LegPhase::kEnded;
        }
        nua_respond(nh, 486, "Busy Here", NUTAG_WITH_THIS(nua), TAG_END());
        return;
    }
    // NUTAG_AUTOALERT(0) stops the agent from alerting by itself, so 180 goes out only once a line
    // holds the call.
    nua_respond(nh, 180, "Ringing", NUTAG_WITH_THIS(nua), TAG_END());
}

// A new offer within the call (hold, a new address): followed, and answered with the
// same description of ours.
void SipStackThread::ReInvite(nua_t* nua, nua_handle_t* nh, SipLeg& leg, sip_t const* sip) {
    SdpMedia media;
    std::string local;
    if (sip->sip_payload != nullptr &&
        ParseSdp(std::string_view(sip->sip_payload->pl_data, sip->sip_payload->pl_len), media)) {
        // The far end's media are replaced only when the new body parses. The request is answered
        // with 200 either way.
        std::lock_guard<std::mutex> lock(leg.mutex);
        leg.remote = media;
        leg.remoteChanged = true;
    }
    {
        std::lock_guard<std::mutex> lock(leg.mutex);
        local = leg.localSdp;
    }
    // Our own description is re-sent unchanged, so our side of the media stays as it was.
    nua_respond(nh, 200, "OK", NUTAG_WITH_THIS(nua), SIPTAG_CONTENT_TYPE_STR("application/sdp"),
                SIPTAG_PAYLOAD_STR(local.c_str()), TAG_END());
    listener_.OnLegChanged(leg);
}

bool SipStackThread::Authenticate(nua_handle_t* nh, sip_t const* sip) {
    // No user means no authentication. At most two attempts are made before the counter resets,
    // which happens on a final answer or when Register starts again.
    if (settings_.user.empty() || impl_.authTries >= 2) return false;
    msg_auth_t const* au = sip->sip_www_authenticate != nullptr ? sip->sip_www_authenticate : sip->sip_proxy_authenticate;
    if (au == nullptr || au->au_scheme == nullptr) return false;
    // The realm value is passed on as it appears in the challenge.
    const char* realm = msg_params_find(au->au_params, "realm=");
    if (realm == nullptr) return false;
    ++impl_.authTries;
    // NUTAG_AUTH takes credentials in the form "scheme:realm:user:password".
    std::string credentials = std::string(au->au_scheme) + ":" + realm + ":" + settings_.user + ":" + settings_.password;
    nua_authenticate(nh, NUTAG_AUTH(credentials.c_str()), TAG_END());
    return true;
}

void SipStackThread::InviteAnswer(nua_handle_t* nh, SipLeg& leg, int status, sip_t const* sip) {
    if (status == 401 || status == 407) {
        if (Authenticate(nh, sip)) return;
    }
    {
        std::lock_guard<std::mutex> lock(leg.mutex);
        // An ended leg, for example one cancelled by Bye, ignores late answers.
        if (leg.phase == LegPhase::kEnded) return;
        if (status >= 180 && status < 200) {
            leg.phase = LegPhase::kAlerting;
        } else if (status >= 200 && status < 300) {
            SdpMedia media;
            if (sip != nullptr && sip->sip_payload != nullptr &&
                ParseSdp(std::string_view(sip->sip_payload->pl_data, sip->sip_payload->pl_len), media)) {
                leg.remote = media;
                leg.remoteChanged = true;
            }
            leg.phase = LegPhase::kAnswered;
            leg.status = status;
        } else if (status >= 300) {
            leg.phase = LegPhase::kEnded;
            leg.status = status;
        } else {
            // Other statuses below 180 change nothing and notify no one.
            return;
        }
    }
    // Only final answers reset the authentication count, so a challenge and its retry share the
    // two-attempt limit.
    if (status >= 200) impl_.authTries = 0;
    listener_.OnLegChanged(leg);
}

void SipStackThread::Register() {
    if (settings_.registrar.empty() || impl_.nua == nullptr) return;
    std::string registrar = settings_.registrar.rfind("sip:", 0) == 0 ? settings_.registrar : "sip:" + settings_.registrar;
    std::string host = registrar.substr(4);
    std::string aor = "sip:" + settings_.user + "@" + (settings_.domain.empty() ? host : settings_.domain);
    // The handle is made once and reused on retries, so nua_r_register events match
    // impl_.registration.
    if (impl_.registration == nullptr)
        impl_.registration = nua_handle(impl_.nua, nullptr, SIPTAG_TO_STR(aor.c_str()), SIPTAG_FROM_STR(aor.c_str()), TAG_END());
    impl_.authTries = 0;
    std::string expires = std::to_string(settings_.registerExpires);
    nua_register(impl_.registration, NUTAG_REGISTRAR(URL_STRING_MAKE(registrar.c_str())),
                 NUTAG_M_USERNAME(settings_.user.empty() ? "windrelle" : settings_.user.c_str()),
                 SIPTAG_EXPIRES_STR(expires.c_str()), TAG_END());
    LogF("SIP: registering %s at %s", aor.c_str(), registrar.c_str());
}

void SipStackThread::RegisterAnswer(nua_handle_t* nh, int status, char const* phrase, sip_t const* sip) {
    if ((status == 401 || status == 407) && Authenticate(nh, sip)) return;
    // Provisional answers are ignored.
    if (status < 200) return;
    impl_.authTries = 0;
    LogF("SIP: registration %d %s", status, phrase != nullptr ? phrase : "");
    listener_.OnRegistration(status, phrase != nullptr ? phrase : "");
    if (status >= 300 && impl_.retry != nullptr) {
        // Tried again after a while; the agent refreshes a registration that succeeded.
        su_timer_set_interval(impl_.retry, [](su_root_magic_t* magic, su_timer_t*, su_timer_arg_t*) {
            // The root's magic is the SipStackThread given to su_root_create, which is how the
            // timer reaches Register again after 30000 ms.
            static_cast<SipStackThread*>(static_cast<void*>(magic))->Register();
        }, nullptr, 30000);
    }
}

void SipStackThread::Event(nua_event_t event, int status, char const* phrase, nua_t* nua, nua_handle_t* nh,
                           sip_t const* sip, tagi_t tags[]) {
    // leg is null for handles not in legs: new incoming INVITEs, refused handles and the
    // registration.
    auto found = nh != nullptr ? impl_.legs.find(nh) : impl_.legs.end();
    SipLeg* leg = found != impl_.legs.end() ? found->second.get() : nullptr;
    switch (event) {
        case nua_i_invite:
            if (sip == nullptr) return;
            // An INVITE on a handle that already has a leg is a re-INVITE within that call.
            if (leg != nullptr) ReInvite(nua, nh, *leg, sip);
            else Invite(nua, nh, sip);
            break;
        case nua_i_cancel:
        case nua_i_bye:
            // CANCEL and BYE only mark the leg ended. It stays in legs until the terminated state.
            if (leg != nullptr) End(*leg);
            break;
        case nua_i_info:
            if (leg != nullptr) {
                std::string keys = InfoKeys(sip);
                // INFO bodies that yield no keys are not passed on.
                if (!keys.empty()) listener_.OnInfoKeys(*leg, keys);
            }
            break;
        case nua_r_invite:
            if (leg != nullptr) InviteAnswer(nh, *leg, status, sip);
            break;
        case nua_r_register:
            // Only answers on the registration handle are handled here.
            if (nh == impl_.registration) RegisterAnswer(nh, status, phrase, sip);
            break;
        case nua_i_state: {
            int state = nua_callstate_init;
            tl_gets(tags, NUTAG_CALLSTATE_REF(state), TAG_END());
            if (state != nua_callstate_terminated) break;
            if (leg != nullptr) {
                End(*leg);
                // Erasing drops the stack's reference, so a SipLeg held by a line remains valid
                // for it while its handle is destroyed.
                impl_.legs.erase(found);
                nua_handle_destroy(nh);
            } else if (impl_.refused.erase(nh) > 0) {
                nua_handle_destroy(nh);
            }
            break;
        }
        case nua_r_shutdown:
            // Ends the shutdown wait loop in Run.
            if (status >= 200) impl_.shutdownDone = true;
            break;
        default:
            break;
    }
}

void SipStack::Run() {
    Impl& impl = *impl_;
    // Every su_* and nua call of the stack happens on this thread, between su_init and su_deinit.
    su_init();
    // The stack's own logs stay quiet: they would print whole messages, credentials included.
    su_log_set_level(nua_log, 0);
    su_log_set_level(nta_log, 0);
    su_log_set_level(tport_log, 0);
    // self lives in this frame, and its address is the root's and the agent's magic, so it must
    // outlive both; they are destroyed before Run returns.
    SipStackThread self(*this, impl, settings_, listener_, refusedByAddress_, refusedByRate_);
    impl.root = su_root_create(reinterpret_cast<su_root_magic_t*>(&self));
    // Nonblocking, so the read loop in OnPipe stops once drained and Post never blocks on a full
    // pipe.
    bool ok = impl.root != nullptr && ::pipe2(impl.pipe, O_NONBLOCK | O_CLOEXEC) == 0;
    if (ok) {
        su_wait_create(impl.wait, impl.pipe[0], SU_WAIT_IN);
        su_root_register(impl.root, impl.wait, &Callbacks::OnPipe, reinterpret_cast<su_wakeup_arg_t*>(&impl), 0);
        std::string url = "sip:" + settings_.address + ":" + std::to_string(settings_.port) + ";transport=udp";
        // The agent's media, auto-alert and auto-answer are off. Invite sends 180, and Answer
        // sends 200 with the system's own SDP.
        impl.nua = nua_create(impl.root, &Callbacks::OnEvent, &self, NUTAG_URL(URL_STRING_MAKE(url.c_str())),
                              NUTAG_MEDIA_ENABLE(0), NUTAG_AUTOALERT(0), NUTAG_AUTOANSWER(0),
                              NUTAG_ALLOW("INVITE, ACK, BYE, CANCEL, OPTIONS, INFO"),
                              NUTAG_USER_AGENT("Windrelle"), TAG_END());
        if (impl.nua == nullptr) LogF("SIP: cannot listen on %s", url.c_str());
        else LogF("SIP: listening on %s", url.c_str());
        ok = impl.nua != nullptr;
    }
    // Start unblocks here whether or not listening succeeded.
    impl.ready.set_value(ok);
    if (ok) {
        impl.retry = su_timer_create(su_root_task(impl.root), 0);
        self.Register();
        while (!impl.stopping.load()) su_root_step(impl.root, 500);
        if (impl.registration != nullptr) nua_unregister(impl.registration, TAG_END());
        nua_shutdown(impl.nua);
        // Shutdown gets up to 40 steps of 100 ms, about four seconds, to finish.
        for (int i = 0; i < 40 && !impl.shutdownDone; ++i) su_root_step(impl.root, 100);
        if (impl.retry != nullptr) su_timer_destroy(impl.retry);
        nua_destroy(impl.nua);
        // Cleared after the agent is destroyed. SipLeg objects that lines still hold stay alive
        // through their shared pointers.
        impl.legs.clear();
    }
    if (impl.root != nullptr) {
        if (impl.pipe[0] >= 0) su_root_unregister(impl.root, impl.wait, &Callbacks::OnPipe, reinterpret_cast<su_wakeup_arg_t*>(&impl));
        su_root_destroy(impl.root);
    }
    if (impl.pipe[0] >= 0) ::close(impl.pipe[0]);
    int writer = impl.pipe[1];
    // Set to -1 before the close, so a later Post skips its write.
    impl.pipe[1] = -1;
    if (writer >= 0) ::close(writer);
    su_deinit();
}

// --- Commands ---

void SipStack::Ring(const std::shared_ptr<SipLeg>&) {}

void SipStack::Answer(const std::shared_ptr<SipLeg>& leg, const std::string& sdp) {
    // The leg and its SDP are captured by value and outlive the caller. localSdp is stored first
    // so ReInvite can resend it.
    Post([leg, sdp] {
        {
            std::lock_guard<std::mutex> lock(leg->mutex);
            leg->localSdp = sdp;
        }
        // A leg without a handle only records its description.
        if (leg->handle == nullptr) return;
        // Read by Bye on this same thread to choose between 480 and BYE.
        leg->answerSent = true;
        nua_respond(static_cast<nua_handle_t*>(leg->handle), 200, "OK", SIPTAG_CONTENT_TYPE_STR("application/sdp"),
                    SIPTAG_PAYLOAD_STR(sdp.c_str()), TAG_END());
    });
}

void SipStack::Refuse(const std::shared_ptr<SipLeg>& leg, int status, const char* phrase) {
    std::string text = phrase;
    Post([this, leg, status, text] {
        // A handle leaves legs when it is destroyed at the terminated state, so the check prevents
        // a response on a destroyed handle.
        if (leg->handle == nullptr || impl_->legs.count(static_cast<nua_handle_t*>(leg->handle)) == 0) return;
        nua_respond(static_cast<nua_handle_t*>(leg->handle), status, text.c_str(), TAG_END());
    });
}

void SipStack::Bye(const std::shared_ptr<SipLeg>& leg) {
    Post([this, leg] {
        auto* nh = static_cast<nua_handle_t*>(leg->handle);
        if (nh == nullptr || impl_->legs.count(nh) == 0) return;
        // An unanswered incoming call gets 480. An outgoing call without a 2xx answer, including
        // one whose status is still 0, is cancelled. Any other call gets BYE.
        if (!leg->outgoing && !leg->answerSent) {
            nua_respond(nh, 480, "Temporarily Unavailable", TAG_END());  // refused before the answer
        } else if (leg->outgoing && !(leg->status >= 200 && leg->status < 300)) {
            nua_cancel(nh, TAG_END());
        } else {
            nua_bye(nh, TAG_END());
        }
    });
}

void SipStack::Invite(const std::shared_ptr<SipLeg>& leg, const std::string& to, const std::string& from,
                      const std::string& sdp) {
    Post([this, leg, to, from, sdp] {
        Impl& impl = *impl_;
        // The leg's address becomes the handle's magic, and To and From are set on the new dialog.
        nua_handle_t* nh = nua_handle(impl.nua, leg.get(), SIPTAG_TO_STR(to.c_str()), SIPTAG_FROM_STR(from.c_str()), TAG_END());
        if (nh == nullptr) {
            std::lock_guard<std::mutex> lock(leg->mutex);
            // With no handle, the leg reads as ended with status 400.
            leg->phase = LegPhase::kEnded;
            leg->status = 400;
            return;
        }
        leg->handle = nh;
        {
            std::lock_guard<std::mutex> lock(leg->mutex);
            leg->localSdp = sdp;
        }
        // Entered in legs so the nua_r_invite answers and later events on this handle find the
        // leg.
        impl.legs[nh] = leg;
        nua_invite(nh, SIPTAG_CONTENT_TYPE_STR("application/sdp"), SIPTAG_PAYLOAD_STR(sdp.c_str()), TAG_END());
    });
}

}  // namespace telephony::sip
