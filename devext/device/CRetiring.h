// How a protocol, port or emulator object is made: as CRetiring<T>, the one final class over
// its class T. Its destructor retires the object (T::Retire: no lookup finds it any more, its
// port closes, which ends its holders' requests, and it waits until no other thread holds it)
// before any part of T is destroyed, so no delivery and no holder reaches a member that has
// gone. The bases (CSerialIO, CSerialDevA, CSerialEmulator) declare MadeRetiring pure: a class
// of theirs stays abstract until CRetiring completes it, so an object made without the wrapper
// does not compile, and being final, the wrapper lets no class add members that would go before
// the retire. Their run-time class records make CRetiring<T> too (the bases name it as their
// `Made`, see KestLib20/ClassRtc.h). A class that must end something of its own before the
// retire (a heartbeat) declares its own Retire, which does that and then calls its base's.
#pragma once

#include "devext/Devext20Api.h"

template <class T> class CRetiring;

// What only CRetiring makes: MadeRetiring returns it, so no other class can complete a base's
// pure MadeRetiring by itself.
class CRetiringProof {
    template <class> friend class CRetiring;
    CRetiringProof() = default;
};

// Exported where T is, so that every module that makes or destroys a CRetiring<T> uses one
// vtable: the destructor's first store of it then leaves the pointer a delivery under way reads
// as it was.
template <class T> class DEVEXT20_API CRetiring final : public T {
public:
    using T::T;
    ~CRetiring() override { this->Retire(); }

private:
    CRetiringProof MadeRetiring() const final { return {}; }
};
