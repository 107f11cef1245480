// The clip cache and the store base: replacing and stamping clips, removal by moving the last
// clip, refreshing to a given list, out-of-date clips on the manual clock (across the tick's
// wrap), the validity span, the store's settings, and its full loads, which never show a
// half-filled cache.
#include "tests/model/DeviceTestKit.h"

#include "drivers/model/CVideoStoreA.h"

#include <atomic>
#include <cstring>
#include <thread>

using namespace devtest;
using tagCLIP = CVideoClipCache::tagCLIP;

namespace {

// Builds a record from a name and a length. strnlen stops at the field's size, so a name of
// exactly that size, such as LONG_CLIP_NAME_0, is copied with no terminator and is left for the
// cache to cut.
tagCLIP Clip(const char *name, int32_t size = 0)
{
    tagCLIP clip;
    std::memcpy(clip.szName, name, strnlen(name, sizeof clip.szName));
    clip.nSize = size;
    return clip;
}

void Add(CVideoClipCache &cache, const char *name, int32_t size = 0)
{
    // AddClip writes its stamp back into the record it is given, as the first test checks. It
    // therefore needs this named local and cannot take the temporary from Clip.
    tagCLIP clip = Clip(name, size);
    cache.AddClip(clip);
}

std::vector<std::string> Names(CVideoClipCache &cache)
{
    std::vector<std::string> names;
    tagCLIP clip;
    // Walks the indices from 0 until GetAt returns 0, which the first test shows happens both at
    // the size and at -1. The names come back in the cache's own order.
    for (int i = 0; cache.GetAt(i, clip); ++i) names.emplace_back(clip.szName);
    return names;
}

CStringArray Strings(std::initializer_list<const char *> items)
{
    CStringArray list;
    for (const char *item : items) list.Add(item);
    return list;
}

// A store whose device lists the ids it is given.
class CListingStore : public CVideoStoreA {
public:
    // Counts each listing and keeps the range it was asked for, then hands back a copy of the
    // listed ids. The copy is made under the mutex because the reload test lists from a second
    // thread.
    int DevIDList(CStringArray &ids, int from, int count) override
    {
        ++lists;
        asked = {from, count};
        // Emptied first, so the returned size is the number of listed ids alone, whatever the
        // caller passed in.
        ids.RemoveAll();
        std::lock_guard<std::mutex> lk(m);
        ids.Append(listed);
        return ids.GetSize();
    }
    void List(std::initializer_list<const char *> items)
    {
        std::lock_guard<std::mutex> lk(m);
        listed = Strings(items);
    }
    // Exposes the store's settings fields so the settings test can check them after InitInstance.
    int32_t MaxAmount() const { return m_nMaxAmount; }
    int32_t AlertPercent() const { return m_nAlertPercent; }

    std::mutex m;
    CStringArray listed;
    // Atomic because the reload test reads it on its own thread while the loader thread increments
    // it.
    std::atomic<int> lists{0};
    // Starts at (-1, -1), so the expectation of (0, 2048) shows that a load really asked the
    // device.
    std::pair<int, int> asked{-1, -1};
};

} // namespace

TEST(ClipCache, AddingAClipAgainRenewsItsStampAndKeepsAKnownLength)
{
    ManualTime time;
    CVideoClipCache cache;
    // The manual clock moves only on Advance, so every stamp below is start or start plus an exact
    // offset.
    const uint32_t start = plat::GetTickCount();
    Add(cache, "CLIP1", 500);
    plat::TestClock::Advance(40);
    // A length of 0 in a repeated add keeps the 500 already known, as the GetAt below shows. A
    // later non-zero length replaces it.
    tagCLIP again = Clip("CLIP1", 0);
    cache.AddClip(again);
    EXPECT_EQ(again.dwTime, start + 40) << "the caller's record is stamped too";

    tagCLIP held;
    ASSERT_EQ(cache.GetAt(CString("CLIP1"), held), 1);
    EXPECT_EQ(held.nSize, 500);
    EXPECT_EQ(held.dwTime, start + 40);
    Add(cache, "CLIP1", 700);
    cache.GetAt(CString("CLIP1"), held);
    EXPECT_EQ(held.nSize, 700) << "a new length replaces the old";
    EXPECT_EQ(cache.GetSize(), 1);

    Add(cache, "");
    EXPECT_EQ(cache.GetSize(), 1) << "an empty name is ignored";
    EXPECT_EQ(cache.IsExists("clip1"), 0) << "names keep their case";
    // Indices run from 0 to the size less one, so with one clip both 1 and -1 miss.
    EXPECT_EQ(cache.GetAt(1, held), 0);
    EXPECT_EQ(cache.GetAt(-1, held), 0);
}

TEST(ClipCache, LongNamesAreCutBetweenCharacters)
{
    CVideoClipCache cache;
    tagCLIP full; // sixteen bytes, no terminator
    std::memcpy(full.szName, "ABCDEFGHIJKLMNOP", sizeof full.szName);
    // AddClip cuts the name to fifteen bytes and writes the terminator into the caller's record as
    // well as into the held one.
    cache.AddClip(full);
    EXPECT_TRUE(cache.IsExists("ABCDEFGHIJKLMNO"));
    EXPECT_EQ(full.szName[15], 0);

    // Fourteen bytes and a two-byte character: the character does not fit and goes whole.
    cache.RefreshCache(Strings({"ABCDEFGHIJKLMN节目"}));
    // RefreshCache cuts names the same way AddClip does.
    EXPECT_EQ(Names(cache), std::vector<std::string>{"ABCDEFGHIJKLMN"});
}

TEST(ClipCache, RemovingAClipMovesTheLastIntoItsPlace)
{
    CVideoClipCache cache;
    Add(cache, "A", 1);
    Add(cache, "B", 2);
    Add(cache, "C", 3);
    // A sits at index 0, so C, the last of A, B, C, is moved into that slot and the order becomes
    // C, B.
    cache.RemoveClip("A");
    tagCLIP clip;
    ASSERT_EQ(cache.GetAt(0, clip), 1);
    EXPECT_STREQ(clip.szName, "C");
    EXPECT_EQ(clip.nSize, 3);
    // The name lookup follows the move: GetAt by name still finds C at its new index.
    ASSERT_EQ(cache.GetAt(CString("C"), clip), 1) << "the moved clip is found by its name";
    // Two clips are left, so index 2 is past the end.
    EXPECT_EQ(cache.GetAt(2, clip), 0);

    cache.RemoveClip("B"); // the last one: nothing moves
    // An unknown name leaves the cache as it is.
    cache.RemoveClip("NONE");
    EXPECT_EQ(Names(cache), std::vector<std::string>{"C"});
    cache.RemoveClip("C");
    EXPECT_EQ(cache.GetSize(), 0);
    Add(cache, "D");
    // RemoveAll empties both the cache and its name lookup.
    cache.RemoveAll();
    EXPECT_EQ(cache.GetSize(), 0);
    EXPECT_EQ(cache.IsExists("D"), 0);
}

TEST(ClipCache, RefreshingHoldsExactlyTheNamesGiven)
{
    ManualTime time;
    CVideoClipCache cache;
    Add(cache, "B", 9);
    Add(cache, "C");
    Add(cache, "LONG_CLIP_NAME_0", 4);
    // The three adds ran without a clock step, so all of them carry this stamp.
    const uint32_t stamped = plat::GetTickCount();
    cache.RefreshCache(Strings({"A", "B", "", "A", "LONG_CLIP_NAME_0"}));
    // The cache held B, C and LONG_CLIP_NAME_, cut from sixteen bytes. C is not listed and goes. A
    // is added once at the end, and the empty name and the second A are dropped.
    EXPECT_EQ(Names(cache), (std::vector<std::string>{"B", "LONG_CLIP_NAME_", "A"}));
    tagCLIP clip;
    cache.GetAt(CString("A"), clip);
    // A clip new to the cache starts with no stamp and no length.
    EXPECT_EQ(clip.dwTime, 0u);
    EXPECT_EQ(clip.nSize, 0);
    cache.GetAt(CString("B"), clip);
    EXPECT_EQ(clip.dwTime, stamped) << "a clip that stays keeps its stamp";
    EXPECT_EQ(clip.nSize, 9);
    cache.GetAt(CString("LONG_CLIP_NAME_"), clip);
    EXPECT_EQ(clip.nSize, 4) << "a long id stays as the clip it was cut to";
}

TEST(ClipCache, OutOfDateClipsAcrossTheTicksWrap)
{
    // The tick starts 256 ms before it wraps.
    plat::ScopedTestClock clock(0xFFFFFF00u);
    CVideoClipCache cache;
    Add(cache, "OLD");
    plat::TestClock::Advance(0x180); // the tick wraps to 0x80
    Add(cache, "NEW");
    Add(cache, "GONE");
    // GONE is marked invalid. It counts as older than an age of 0 but, as the next checks show,
    // not older than 383.
    cache.InvalidClip("GONE");
    CStringArray names;
    // With an age of 0, OLD (384 ms) and the invalidated GONE count as older. NEW, stamped now,
    // does not.
    EXPECT_EQ(cache.GetOutofDateClip(names, 0), 2) << "stamps older than now";
    EXPECT_EQ(names[0], CString("OLD"));
    EXPECT_EQ(names[1], CString("GONE"));
    // OLD's age across the wrap is 0x80 - 0xFFFFFF00 = 0x180 = 384 ms in unsigned arithmetic,
    // which is older than 383.
    EXPECT_EQ(cache.GetOutofDateClip(names, 383), 1);
    EXPECT_EQ(names[0], CString("OLD"));
    EXPECT_EQ(cache.GetOutofDateClip(names, 384), 0) << "exactly the age is not older";
    plat::TestClock::Advance(1000);
    // Now OLD is 1384 ms old, NEW 1000 ms and GONE more than 1000 ms. An age of 999 takes all
    // three, and an age of 1000 drops NEW.
    EXPECT_EQ(cache.GetOutofDateClip(names, 999), 3);
    EXPECT_EQ(cache.GetOutofDateClip(names, 1000), 2);
}

TEST(ClipCache, ValidForThirtyMinutesAfterTheLastFullLoad)
{
    ManualTime time;
    CVideoClipCache cache;
    EXPECT_EQ(cache.IsValid(), 0) << "never loaded";
    EXPECT_EQ(cache.GetValidSpan(), 45000);
    // The load time is on the framework clock, which ManualTime::Now reads.
    cache.SetLastLoadTime(ManualTime::Now());
    EXPECT_EQ(cache.IsValid(), 1);
    // The framework clock may differ from the tick by a few units: a second either side.
    plat::TestClock::Advance(30 * 60 * 1000 - 1000);
    EXPECT_EQ(cache.IsValid(), 1);
    // This is thirty minutes and a second past the load.
    plat::TestClock::Advance(2000);
    EXPECT_EQ(cache.IsValid(), 0);
    // Loaded, then the clock set an hour back: not valid for the hour and a half after.
    cache.SetLastLoadTime(ManualTime::Now());
    DYNAMIC_TIME now{};
    glGetTimeEx(&now);
    const DYNAMIC_TIME back{now.time - 3600 * kSecond, now.counter};
    // glSetTimeEx returns 1 when the clock was set. The counter is kept and only the time moves
    // back an hour.
    ASSERT_EQ(glSetTimeEx(&back, 1), 1);
    EXPECT_EQ(cache.IsValid(), 0);
    // The loading flag is set and read on its own; nothing here ties it to IsValid.
    cache.SetLoading(1);
    EXPECT_EQ(cache.IsLoading(), 1);
}

TEST(StoreBase, SettingsAreReadWithTheirDefaults)
{
    // Only MaxAmount is set, so AlertPercent comes from its default of 100.
    MountedSettings settings(Section("ST", {{"MaxAmount", "300"}}));
    CListingStore store;
    EXPECT_EQ(store.GetDescription(), CString("视频存贮设备"));
    EXPECT_EQ(store.GetTypeID(), CString("UnkownDevType"));
    ASSERT_EQ(store.InitInstance("/etc/tvx/ST", "ST"), 1);
    EXPECT_EQ(store.MaxAmount(), 300);
    EXPECT_EQ(store.AlertPercent(), 100);
}

TEST(StoreBase, FullLoadsReplaceOrAddToTheCache)
{
    ManualTime time;
    CListingStore store;
    // With no ids listed the load returns 0, and the request asked for a count of 2048 from 0.
    EXPECT_EQ(store.DevLoadTotalClip(), 0) << "no ids";
    EXPECT_EQ(store.asked, std::make_pair(0, 2048));

    store.List({"A", "B", "A_VERY_LONG_CLIP_ID"});
    ASSERT_EQ(store.DevLoadTotalClip(), 1);
    CVideoClipCache &cache = store.GetClipCache();
    // The long id is kept as its first fifteen bytes, as AddClip would cut it.
    EXPECT_EQ(Names(cache), (std::vector<std::string>{"A", "B", "A_VERY_LONG_CLI"}));
    tagCLIP clip = Clip("B", 80);
    cache.AddClip(clip);

    store.List({"B", "C"});
    // The NoBarr load adds to the cache. A and the long clip stay though they are not listed, C is
    // appended, and B keeps the length of 80 set just above.
    ASSERT_EQ(store.DevLoadTotalClipNoBarr(), 1);
    EXPECT_EQ(Names(cache), (std::vector<std::string>{"A", "B", "A_VERY_LONG_CLI", "C"}));
    cache.GetAt(CString("B"), clip);
    EXPECT_EQ(clip.nSize, 80);
    EXPECT_EQ(clip.dwTime, plat::GetTickCount()) << "confirmed by the load";

    // The earlier loads left the cache invalid, so this one lists again and replaces the cache.
    // Only B and C remain, and unlike RefreshCache the load does not keep B's length.
    ASSERT_EQ(store.DevLoadTotalClip(), 1);
    EXPECT_EQ(Names(cache), (std::vector<std::string>{"B", "C"})) << "vanished clips go";
    cache.GetAt(CString("B"), clip);
    EXPECT_EQ(clip.nSize, 0);

    store.List({});
    // An empty listing fails both kinds of load and leaves the cache as it was.
    EXPECT_EQ(store.DevLoadTotalClip(), 0);
    EXPECT_EQ(store.DevLoadTotalClipNoBarr(), 0);
    EXPECT_EQ(Names(cache), (std::vector<std::string>{"B", "C"})) << "an empty list keeps it";

    const int lists = store.lists;
    // With a load time set now the cache is valid, so the load returns 1 without calling
    // DevIDList.
    cache.SetLastLoadTime(ManualTime::Now());
    EXPECT_EQ(store.DevLoadTotalClip(), 1);
    EXPECT_EQ(store.lists, lists) << "a valid cache is not loaded again";
}

TEST(StoreBase, AReloadNeverShowsAHalfFilledCache)
{
    CListingStore store;
    // There are eight ids, so a reload that emptied the cache before refilling it would show H
    // missing for a while.
    store.List({"A", "B", "C", "D", "E", "F", "G", "H"});
    store.DevLoadTotalClip();
    std::atomic<bool> stop{false};
    // Reloads as fast as it can. Each call lists the ids again, so lists counts the reloads.
    std::thread loader([&] {
        while (!stop) store.DevLoadTotalClip();
    });
    int missing = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Stops after 300 reloads or ten seconds. Each pass checks the cache in the middle of whatever
    // reload is under way.
    while (store.lists < 300 && std::chrono::steady_clock::now() < until)
        missing += store.GetClipCache().IsExists("H") ? 0 : 1;
    stop = true;
    loader.join();
    EXPECT_EQ(missing, 0);
    // Without this check the test could pass having seen only a few reloads.
    EXPECT_GE(store.lists.load(), 300);
}
