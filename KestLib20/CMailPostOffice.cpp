/*
 * Routes text mails to listeners grouped in apartments. SendMail lower-cases and cuts the address,
 * then under the one lock of the shared State queues a copy in each apartment that accepts it. For
 * the sync apartment it instead collects the listeners and calls them on the sender's thread once
 * the lock is released. Threaded apartments deliver on a thread that Push starts when needed; the
 * polled apartment delivers one mail per OnMailThrdIdle call. Each listener call is entered in the
 * gate under the lock and left after the handler returns, which lets RemoveListener wait out calls
 * still running. Delivery threads hold the State by shared_ptr.
 */
#include "KestLib20/CMailPostOffice.h"

#include "KestLib20/CCallGate.h"
#include "KestLib20/CDataLock.h"
#include "KestLib20/KestModule.h"
#include "KestLib20/KestNamedPtr.h"
#include "KestLib20/WorkerGate.h"
#include "KestLib20/thread_c.h"
#include "platform/Gbk.h"
#include "platform/String.h"
#include "platform/Sync.h"
#include "platform/TimeSource.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// Low 12 bits of a listener id: 0xFFF for a proxy listener, 0xFFE for a group listener, otherwise
// the box number's low bits; the listener counter sits above them (kListenerShift).
constexpr uint32_t kProxyBits = 0xFFF;
constexpr uint32_t kGroupBits = 0xFFE;
constexpr int kListenerShift = 12;
// Longest part, in bytes, that EnumMailBox writes for one box.
constexpr int kPartLimit = 126;

constexpr int32_t kApartmentA = 1;
constexpr int32_t kApartmentAorB = 2;
constexpr int32_t kApartmentPolled = 3;
constexpr int32_t kApartmentSync = 4;

// Kinds of apartment: threaded ones (A, B and the further ones) deliver on a thread of their
// own.
constexpr int32_t kKindStopped = 0;
// A and B use 1; a further apartment's kind is its own id (101 and up), which IsThreaded also
// counts as threaded.
constexpr int32_t kKindThreaded = 1;
constexpr int32_t kKindPolled = 3;
constexpr int32_t kKindSync = 4;

struct Mail {
    CString address;
    CString text1;
    CString text2;
    CString text3;
};

// Null reads as empty. The text is cut to the length GbkCutLength gives for `limit` bytes, then
// lower-cased, so box names and addresses compare without regard to case.
CString LowerCut(const char *text, int limit)
{
    const char *t = text ? text : "";
    CString result(t, static_cast<int>(plat::GbkCutLength(t, static_cast<size_t>(limit))));
    result.MakeLower();
    return result;
}

// h = (h + byte) * 4 in 32 bits: "ab" gives (0+97)*4 = 388, then (388+98)*4 = 1944, before the
// modulo. Each byte is shifted two bits further per later byte, so only the last 15 bytes of a
// longer name change h.
uint32_t NameHash(const CString &name)
{
    uint32_t h = 0;
    for (int i = 0; i < name.GetLength(); ++i) h = (h + static_cast<unsigned char>(name[i])) * 4;
    return h % CMailPostOffice::kBuckets;
}

bool IsMailTo(const CString &address)
{
    return strncmp(address, "mailto:", 7) == 0;
}

} // namespace

struct CMailPostOffice::Apartment {
    struct Box {
        CString name;
        uint32_t number;
        std::vector<tagMailListener> listeners;
    };

    Apartment(int32_t apartmentId, int32_t apartmentKind) : id(apartmentId), kind(apartmentKind) {}

    bool IsThreaded() const
    {
        // Stopped, polled and sync apartments never get a delivery thread; any other kind does.
        return kind != kKindStopped && kind != kKindPolled && kind != kKindSync;
    }

    Box *FindBox(const CString &name)
    {
        for (Box &box : buckets[NameHash(name)])
            if (box.name == name) return &box;
        return nullptr;
    }

    bool Accepts(const CString &address)
    {
        // Only the ":" of "mailto:" is tested for acceptance; delivery tests the prefix.
        const bool proxied = address.GetLength() > 6 && address[6] == ':' && !proxy.empty();
        // A group listener takes every mail. Otherwise a box of exactly that name must exist, even
        // one left with no listeners.
        return !group.empty() || proxied || FindBox(address);
    }

    // The listeners a mail to `address` reaches, in calling order.
    void Collect(const CString &address, std::vector<tagMailListener> &out)
    {
        // Listeners with a null param or handler are skipped.
        auto add = [&out](const std::vector<tagMailListener> &list) {
            for (const tagMailListener &l : list)
                if (l.param && l.handler) out.push_back(l);
        };
        // A "mailto:" address reaches only the proxy list, never a box of that name; group
        // listeners come last in every case.
        if (IsMailTo(address)) {
            add(proxy);
        } else if (Box *box = FindBox(address)) {
            add(box->listeners);
        }
        add(group);
    }

    // Removes the listener of that id (every listener for an id below 1), appending the ids
    // removed; whether one was removed.
    bool Remove(int32_t listenerId, std::vector<int32_t> &removed)
    {
        auto take = [&](std::vector<tagMailListener> &list) {
            for (auto it = list.begin(); it != list.end();) {
                if (listenerId < 1 || it->id == listenerId) {
                    removed.push_back(it->id);
                    it = list.erase(it);
                    if (listenerId >= 1) return true;
                } else {
                    ++it;
                }
            }
            return false;
        };
        // A box stays when its last listener goes: mail to its name is still queued here.
        for (std::vector<Box> &bucket : buckets)
            for (Box &box : bucket)
                if (take(box.listeners)) return true;
        // For an id below 1 take never returns true, so the answer depends on whether `removed`
        // holds any id at all.
        return take(group) || take(proxy) || (listenerId < 1 && !removed.empty());
    }

    const int32_t id;
    int32_t kind;
    // Bounded by kQueueLimit; Push drops the oldest mails beyond it.
    std::deque<Mail> queue;
    // Boxes by NameHash of their name; FindBox searches only the name's bucket.
    std::array<std::vector<Box>, kBuckets> buckets;
    std::vector<tagMailListener> group;
    std::vector<tagMailListener> proxy;
    plat::Event event;  // auto-reset: mail was queued, or the apartment stops
    thread_c thread;    // under the post office's lock
    CWorkerGate worker; // the delivery thread
};

struct CMailPostOffice::State {
    using ApartmentPtr = std::shared_ptr<Apartment>;

    State()
        : a(std::make_shared<Apartment>(kApartmentA, kKindThreaded)),
          b(std::make_shared<Apartment>(kApartmentAorB, kKindThreaded)),
          sync(std::make_shared<Apartment>(kApartmentSync, kKindSync)),
          polled(std::make_shared<Apartment>(kApartmentPolled, kKindPolled))
    {
    }

    // Under the lock. Apartment 2 names the one of A and B with fewer queued mails.
    Apartment *Find(int32_t id)
    {
        switch (id) {
        case kApartmentA:
            return a.get();
        case kApartmentAorB:
            // Ties go to A: with 3 queued in A and 2 in B, B is chosen; with 2 and 2, A is.
            return b->queue.size() < a->queue.size() ? b.get() : a.get();
        case kApartmentPolled:
            return polled.get();
        case kApartmentSync:
            return sync.get();
        default:
            for (const ApartmentPtr &apartment : further)
                if (apartment->id == id) return apartment.get();
            return nullptr;
        }
    }

    // Under the lock: the apartments a removal searches. Apartment 2 searches both A and B,
    // since a listener added with it may live in either.
    std::vector<Apartment *> Searched(int32_t id)
    {
        if (id == kApartmentAorB) return {a.get(), b.get()};
        // Id 0 searches every apartment; an unknown id searches none.
        if (id) {
            Apartment *apartment = Find(id);
            return apartment ? std::vector<Apartment *>{apartment} : std::vector<Apartment *>{};
        }
        std::vector<Apartment *> all{a.get(), b.get(), sync.get(), polled.get()};
        for (const ApartmentPtr &apartment : further) all.push_back(apartment.get());
        return all;
    }

    // Under the lock: the listeners for `address` in `apartment`, each marked as called.
    std::vector<tagMailListener> Enter(Apartment &apartment, const CString &address)
    {
        std::vector<tagMailListener> targets;
        apartment.Collect(address, targets);
        // The entry is made while the lock is held, so a RemoveListener that takes the listener
        // out afterwards still finds this call pending in the gate.
        for (const tagMailListener &l : targets) gate.Enter(static_cast<uint32_t>(l.id));
        return targets;
    }

    // Without the lock: calls the listeners that Enter gave.
    void Call(const std::vector<tagMailListener> &targets, const Mail &mail)
    {
        for (const tagMailListener &l : targets) {
            // The Pass takes over the entry that Enter made (adopt_lock) instead of entering
            // again, so each Enter is matched by one Pass.
            CCallGate::Pass pass(gate, static_cast<uint32_t>(l.id), std::adopt_lock);
            l.handler(l.param, l.id, mail.address, mail.text1, mail.text2, mail.text3);
        }
    }

    // Under the lock.
    void Push(const std::shared_ptr<State> &self, const ApartmentPtr &apartment, const Mail &mail)
    {
        // Mail to a stopped apartment, or to one without a matching box, proxy or group, is
        // dropped.
        if (apartment->kind == kKindStopped || !apartment->Accepts(mail.address)) return;
        apartment->queue.push_back(mail);
        while (apartment->queue.size() > static_cast<size_t>(kQueueLimit))
            apartment->queue.pop_front();
        apartment->event.Set();
        uint32_t gen = 0;
        // Only when Request hands out a generation is a thread started; the lambda's copy of
        // `self` keeps State alive while it runs.
        if (apartment->IsThreaded() && apartment->worker.Request(&gen))
            StartWorker(apartment->worker, apartment->thread, gen,
                        [self, apartment, gen] { self->Serve(*apartment, gen); });
    }

    // The delivery thread: delivers the queued mails in order and ends after kIdleEnd ms
    // without mail (the next mail starts a new thread) or when the apartment stops.
    void Serve(Apartment &apartment, uint32_t gen)
    {
        bool idle = false;
        for (;;) {
            Mail mail;
            std::vector<tagMailListener> targets;
            bool got = false;
            {
                std::lock_guard<CDataLock> lk(lock);
                // Emptiness is checked and Release made under the same lock that Push holds, so a
                // mail is either taken by this thread or pushed after the release, when Request
                // starts a new thread.
                if (idle && apartment.queue.empty()) apartment.worker.Release();
                if (!apartment.worker.Continue(gen)) return;
                if (!apartment.queue.empty()) {
                    mail = std::move(apartment.queue.front());
                    apartment.queue.pop_front();
                    targets = Enter(apartment, mail.address);
                    got = true;
                }
            }
            // The handlers run without the post office's lock.
            if (got) {
                Call(targets, mail);
                idle = false;
            } else {
                idle = apartment.event.Wait(kIdleEnd) == plat::WAIT_TIMEOUT;
            }
        }
    }

    // Under the lock: the apartment delivers nothing more; its thread is waited for outside
    // the lock (EndWorker).
    static void Stop(Apartment &apartment)
    {
        // Push now drops every mail for it, and the Set wakes a delivery thread blocked in Wait so
        // it sees Continue fail.
        apartment.kind = kKindStopped;
        apartment.queue.clear();
        apartment.worker.Retire();
        apartment.event.Set();
    }

    CDataLock lock;
    ApartmentPtr a;
    ApartmentPtr b;
    ApartmentPtr sync;
    ApartmentPtr polled;
    std::vector<ApartmentPtr> further; // in the order they were made
    // Ids start at 101: the first proxy listener gets 101 << 12 | 0xFFF = 417791.
    uint32_t listenerCounter = 100;
    uint32_t boxCounter = 100;
    // Raised with InterlockedIncrement outside the lock; the first further apartment is 101.
    volatile int32_t apartmentCounter = 100;
    CCallGate gate; // calls into listeners in progress, by listener id
};

IMailPostOffice *IMailPostOffice::GetMailPostOffice()
{
    void **slot = glGetMainNamedPtr(kNamedPtrType);
    // Falls back to the slot named "" when no main slot is set.
    if (!slot) slot = glGetNamedPtr(kNamedPtrType, "");
    return slot ? static_cast<IMailPostOffice *>(ServiceIn(slot)) : nullptr;
}

int32_t glSendTextMail(const char *address, const char *text1, const char *text2, const char *text3)
{
    IMailPostOffice *office = IMailPostOffice::GetMailPostOffice();
    // 0 when no post office is published.
    return office ? office->SendMail(address, text1, text2, text3) : 0;
}

CMailPostOffice::CMailPostOffice()
    : m_pState(std::make_shared<State>()), m_ppSlot(glNewNamedPtr(kNamedPtrType, ""))
{
    if (!m_ppSlot) return;
    // Published only when a slot was made; the release store makes the built object visible to
    // readers of the slot.
    __atomic_store_n(m_ppSlot, static_cast<IMailPostOffice *>(this), __ATOMIC_RELEASE);
    glSetMainNamedPtr(kNamedPtrType, m_ppSlot);
}

CMailPostOffice::~CMailPostOffice()
{
    // The slot is cleared before shutdown so no later lookup finds this object.
    if (m_ppSlot) {
        __atomic_store_n(m_ppSlot, nullptr, __ATOMIC_RELEASE);
        glDeleteNamedPtr(m_ppSlot);
    }
    std::vector<State::ApartmentPtr> apartments;
    {
        State &state = *m_pState;
        std::lock_guard<CDataLock> lk(state.lock);
        apartments = {state.a, state.b, state.sync, state.polled};
        apartments.insert(apartments.end(), state.further.begin(), state.further.end());
        // Stopping every apartment under the lock makes each Push drop mail from here on.
        for (const State::ApartmentPtr &apartment : apartments) State::Stop(*apartment);
    }
    // Waited for after the lock block, since each delivery thread takes the lock in Serve before
    // it can see it must end.
    for (const State::ApartmentPtr &apartment : apartments)
        EndWorker(m_pState->lock, apartment->thread, kStopBound);
}

HRESULT CMailPostOffice::QueryInterface(const GUID *iid, void **object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!iid || !(*iid == IID_IMailPostOffice || *iid == IID_IUnknown)) return E_NOINTERFACE;
    *object = static_cast<IMailPostOffice *>(this);
    AddRef();
    return S_OK;
}

uint32_t CMailPostOffice::AddRef()
{
    return static_cast<uint32_t>(plat::InterlockedIncrement(&m_nRef));
}

uint32_t CMailPostOffice::Release()
{
    // Only counts down; nothing here deletes the object at any count.
    return static_cast<uint32_t>(plat::InterlockedDecrement(&m_nRef));
}

int32_t CMailPostOffice::LockServer(int32_t lock)
{
    // Nonzero takes the State lock, zero releases it; the caller must pair the two calls.
    if (lock)
        m_pState->lock.Lock();
    else
        m_pState->lock.Unlock();
    return 1;
}

int32_t CMailPostOffice::SendMail(const char *address, const char *text1, const char *text2,
                                  const char *text3)
{
    const Mail mail{LowerCut(address, kNameLimit), text1, text2, text3};
    State &state = *m_pState;
    std::vector<tagMailListener> sync;
    {
        std::lock_guard<CDataLock> lk(state.lock);
        // Order of queuing: further apartments in creation order, A, B, then the sync listeners
        // are entered, then the polled queue.
        for (const State::ApartmentPtr &apartment : state.further)
            state.Push(m_pState, apartment, mail);
        state.Push(m_pState, state.a, mail);
        state.Push(m_pState, state.b, mail);
        sync = state.Enter(*state.sync, mail.address);
        state.Push(m_pState, state.polled, mail);
    }
    // Sync listeners run on the sender's thread. The result is 1 whether or not any apartment took
    // the mail.
    state.Call(sync, mail);
    return 1;
}

int32_t CMailPostOffice::AddListener(const char *name, tagMailListener *listener)
{
    if (!listener) return 0;
    const CString box = LowerCut(name, kNameLimit);
    State &state = *m_pState;
    std::lock_guard<CDataLock> lk(state.lock);
    // Apartment 2 binds the listener to whichever of A and B has fewer queued mails at this
    // moment.
    Apartment *apartment = state.Find(listener->apartment);
    if (!apartment) return 0;
    std::vector<tagMailListener> *list;
    uint32_t where; // the id's low bits: the list, or the number of the box
    // The names "proxy" and "_group" pick the apartment's proxy or group list instead of a box.
    if (box == "proxy") {
        list = &apartment->proxy;
        where = kProxyBits;
    } else if (box == "_group") {
        list = &apartment->group;
        where = kGroupBits;
    } else {
        Apartment::Box *found = apartment->FindBox(box);
        if (!found) {
            // A new box gets the next box number, the first being 101.
            found = &apartment->buckets[NameHash(box)].emplace_back(
                Apartment::Box{box, ++state.boxCounter, {}});
        }
        list = &found->listeners;
        // Only informative: the upper bits make the id unique.
        where = found->number & 0xFFFu;
    }
    // The id is written into the caller's struct before the copy, so both carry it. A listener on
    // box 101 with counter 101 gets 413696 | 101 = 413797.
    listener->id = static_cast<int32_t>(++state.listenerCounter << kListenerShift | where);
    list->push_back(*listener);
    return listener->id;
}

int32_t CMailPostOffice::RemoveListener(int32_t listenerId, int32_t apartmentId)
{
    State &state = *m_pState;
    std::vector<int32_t> removed;
    {
        std::lock_guard<CDataLock> lk(state.lock);
        for (Apartment *apartment : state.Searched(apartmentId))
            if (apartment->Remove(listenerId, removed) && listenerId >= 1) break;
    }
    // Waiting happens outside the lock so running handlers can finish; once this returns, no call
    // to a removed id is still in progress. The result is 1 even when nothing matched.
    for (int32_t id : removed) state.gate.WaitIdle(static_cast<uint32_t>(id));
    return 1;
}

int32_t CMailPostOffice::ApplyListener(char *name, int32_t size, tagMailListener *listener)
{
    if (!listener) return 0;
    const CString base = LowerCut(name, kNameLimit);
    State &state = *m_pState;
    std::lock_guard<CDataLock> lk(state.lock);
    Apartment *apartment = state.Find(listener->apartment);
    if (!apartment) return 0;
    CString free;
    // Tries "<base>_<hex n>" from tick count % 257 upward until no box of that name exists: base
    // "chat" at tick 1000 starts at "chat_e5" (229).
    for (uint32_t n = plat::GetTickCount() % 257;; ++n) {
        free.Format("%s_%x", base.GetString(), n);
        if (!apartment->FindBox(free)) break;
    }
    if (name && size > 0) {
        // The name is handed back cut to size - 1 bytes and terminated.
        const size_t length = plat::GbkCutLength(free, static_cast<size_t>(size - 1));
        memcpy(name, free.GetString(), length);
        name[length] = '\0';
    }
    // Apartment 2 resolves to the same apartment again while the lock is held.
    return AddListener(free, listener);
}

int32_t CMailPostOffice::EnumMailBox(const char *prefix, int32_t mode, char *buffer, int32_t size)
{
    if (!buffer || size < 1) return 0;
    buffer[0] = '\0';
    CString head = LowerCut(prefix, kNameLimit);
    // With a prefix, only names under "<prefix>." are listed; an empty head matches every box.
    if (!head.IsEmpty()) head += '.';
    int32_t written = 0;
    State &state = *m_pState;
    std::lock_guard<CDataLock> lk(state.lock);
    for (Apartment *apartment : state.Searched(0)) {
        std::vector<CString> parts; // what this apartment wrote
        for (const std::vector<Apartment::Box> &bucket : apartment->buckets) {
            for (const Apartment::Box &box : bucket) {
                if (strncmp(box.name, head, static_cast<size_t>(head.GetLength())) != 0) continue;
                CString part = box.name.Mid(head.GetLength());
                const int dot = part.Find('.');
                // Mode 0 lists names without a further dot; any other mode lists the first segment
                // of names that have one. Under head "a.", box "a.b" gives "b" in mode 0 and
                // "a.c.d" gives "c" otherwise.
                if ((mode == 0) != (dot < 0)) continue;
                if (dot >= 0) part = part.Left(dot);
                part = part.Left(static_cast<int>(plat::GbkCutLength(part, kPartLimit)));
                // Duplicates are skipped only within one apartment, since `parts` starts empty for
                // each.
                if (part.IsEmpty() || std::find(parts.begin(), parts.end(), part) != parts.end())
                    continue;
                // Each part is written as "name;" with room kept for the terminator. When the next
                // one would not fit, listing stops and the parts already written stay in the
                // buffer.
                if (written + part.GetLength() + 1 > size - 1) return 0;
                memcpy(buffer + written, part.GetString(), static_cast<size_t>(part.GetLength()));
                written += part.GetLength();
                buffer[written++] = ';';
                buffer[written] = '\0';
                parts.push_back(part);
            }
        }
    }
    return 0;
}

int32_t CMailPostOffice::NewApartment()
{
    const int32_t id = plat::InterlockedIncrement(&m_pState->apartmentCounter);
    // The kind equals the id, so the apartment is threaded. It gets a thread only once it accepts
    // a mail, which needs a listener first.
    auto apartment = std::make_shared<Apartment>(id, id);
    std::lock_guard<CDataLock> lk(m_pState->lock);
    m_pState->further.push_back(apartment);
    return id;
}

int32_t CMailPostOffice::DeleteApartment(int32_t id)
{
    State::ApartmentPtr gone;
    {
        std::lock_guard<CDataLock> lk(m_pState->lock);
        auto &further = m_pState->further;
        auto it = std::find_if(further.begin(), further.end(),
                               [id](const State::ApartmentPtr &a) { return a->id == id; });
        // Only apartments made by NewApartment can be deleted; 0 for any other id.
        if (it == further.end()) return 0;
        gone = *it;
        State::Stop(*gone);
        further.erase(it);
    }
    // `gone` keeps the apartment alive until its thread, which holds its own reference, has been
    // waited for outside the lock.
    EndWorker(m_pState->lock, gone->thread, kStopBound);
    return 1;
}

int32_t CMailPostOffice::OnMailThrdIdle()
{
    State &state = *m_pState;
    Mail mail;
    std::vector<tagMailListener> targets;
    {
        std::lock_guard<CDataLock> lk(state.lock);
        std::deque<Mail> &queue = state.polled->queue;
        // One mail per call: 0 when the polled queue is empty, 1 when a mail was taken, even if no
        // listener matched it.
        if (queue.empty()) return 0;
        mail = std::move(queue.front());
        queue.pop_front();
        targets = state.Enter(*state.polled, mail.address);
    }
    state.Call(targets, mail);
    return 1;
}
