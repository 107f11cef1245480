// What the key task and switcher task units share: the handles that host programs hold their
// objects by, their process-wide registries of management units by name, and the framework
// time now.
#pragma once

#include "Kest20/CClock.h"
#include "drivers/model/tasks/CVideoTaskPtr.h"
#include "platform/Gbk.h"

#include <algorithm>
#include <map>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace videotask {

// Management units registered by name, in order of registration, and the units made here,
// each known by its shared owner (Adopt) until it goes. The registry holds no reference: a
// unit removes itself before it goes.
template <class Unit> class Registry {
public:
    // A null or empty name: the first registered unit; else the unit of exactly that name.
    Unit *Get(const char *name)
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return Find(name);
    }
    // As Get, with a reference held for the caller, taken while the unit is registered, so
    // that its last handle going meanwhile frees nothing the caller still uses: for a unit made
    // here a share that keeps it in memory, not in service; for a unit of another making one
    // of its own references.
    std::shared_ptr<Unit> Hold(const char *name)
    {
        std::lock_guard<std::mutex> lk(m_lock);
        Unit *unit = Find(name);
        if (!unit) return nullptr;
        if (const auto made = m_made.find(unit); made != m_made.end()) return made->second.lock();
        unit->AddRef();
        return std::shared_ptr<Unit>(unit, [](Unit *held) { held->Release(); });
    }
    // `unit` for a holder bound to it: a share of a unit made here; for a unit of another
    // making a pointer that holds nothing (its maker keeps it). Null for null.
    std::shared_ptr<Unit> Lease(Unit *unit)
    {
        std::lock_guard<std::mutex> lk(m_lock);
        if (!unit) return nullptr;
        if (const auto made = m_made.find(unit); made != m_made.end()) return made->second.lock();
        return std::shared_ptr<Unit>(unit, [](Unit *) {});
    }
    // Notes a unit made here by its owner.
    void Adopt(const std::shared_ptr<Unit> &unit)
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_made[unit.get()] = unit;
    }
    // Registers under the name, replacing an earlier unit of that name; a null unit removes
    // the name. 1.
    int32_t Set(const char *name, Unit *unit)
    {
        const std::string key = name ? name : "";
        std::lock_guard<std::mutex> lk(m_lock);
        auto at = std::find_if(m_units.begin(), m_units.end(),
                               [&](const auto &entry) { return entry.first == key; });
        if (!unit) {
            if (at != m_units.end()) m_units.erase(at);
        } else if (at != m_units.end()) {
            at->second = unit;
        } else {
            m_units.emplace_back(key, unit);
        }
        return 1;
    }
    // Removes every name that still names `unit` (a unit that was replaced under a name leaves
    // its successor registered), and forgets that it was made here.
    void Remove(Unit *unit)
    {
        std::lock_guard<std::mutex> lk(m_lock);
        std::erase_if(m_units, [&](const auto &entry) { return entry.second == unit; });
        m_made.erase(unit);
    }

private:
    Unit *Find(const char *name) const
    {
        if (!name || !*name) return m_units.empty() ? nullptr : m_units.front().second;
        for (const auto &[key, unit] : m_units)
            if (key == name) return unit;
        return nullptr;
    }

    std::mutex m_lock;
    std::vector<std::pair<std::string, Unit *>> m_units;
    std::map<Unit *, std::weak_ptr<Unit>> m_made;
};

// The framework time now, 100 ns units.
using fwtime::Now;

} // namespace videotask
