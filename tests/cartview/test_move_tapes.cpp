// The move-tapes dialog: the store and pick-up lists it starts with, moving entries both ways
// with the buttons and by double clicks, what OK and Cancel hand back, and MoveTapes carrying
// the chosen cassettes to the pick-up port of a simulated robot and back.
#include "drivers/sources/robot/CMoveTapesDlg.h"
#include "tests/robot/RobotTestKit.h"

#include "platform/ui/CListCtrl.h"
#include "platform/ui/UiInput.h"

#include <gtest/gtest.h>

using namespace cartcell;
using Dlg = CMoveTapesDlg;

namespace {

// Builds one cart cell record for the dialog. snprintf bounds the copy to the size of szLabel and
// always ends it with a NUL, so a label longer than the field is cut short rather than overrunning
// it.
tagCartCell Record(int32_t id, const char *label, int32_t state)
{
    tagCartCell cell;
    cell.nCellID = id;
    cell.nState = state;
    std::snprintf(cell.szLabel, sizeof cell.szLabel, "%s", label);
    return cell;
}

// Reads the first column of every row of the list control with that id. If the item is not a
// CListCtrl, dynamic_cast yields null and the loop condition gives an empty vector instead of a
// crash.
std::vector<std::string> Rows(CDialog &dlg, int id)
{
    auto *list = dynamic_cast<CListCtrl *>(dlg.GetDlgItem(id));
    std::vector<std::string> rows;
    for (int i = 0; list && i < list->GetItemCount(); ++i)
        rows.emplace_back(list->GetItemText(i, 0));
    return rows;
}

// Turns the chosen cells into their labels, so they compare directly with an expected Strings.
std::vector<std::string> Labels(const std::vector<tagCartCell> &cells)
{
    std::vector<std::string> labels;
    for (const tagCartCell &cell : cells) labels.emplace_back(cell.szLabel);
    return labels;
}

using Strings = std::vector<std::string>;

} // namespace

TEST(MoveTapesDialog, EntriesMoveBothWaysAndOkHandsBackThoseForThePort)
{
    // Three shelf records and one at the load port. As the first checks show, kShelf entries open
    // in the store list and kLoadPort entries open in the pick-up list, each in record order.
    const std::vector<tagCartCell> records = {Record(Make(kShelf, 0), "NEWS0001", kShelf),
                                              Record(Make(kShelf, 38), "AD000042", kShelf),
                                              Record(Make(kLoadPort, 1), "PORT0001", kLoadPort),
                                              Record(Make(kShelf, 40), "LAST0001", kShelf)};
    // The queued step runs against the dialog once DoModal shows it. Its checks of the lists run
    // inside the dialog, before OK closes it.
    ui::CScriptedRunner runner;
    runner.Then([](CDialog &dlg) {
        CString caption;
        dlg.GetWindowText(caption);
        EXPECT_EQ(caption, "移动磁带");
        EXPECT_EQ(Rows(dlg, Dlg::IDC_STORE), (Strings{"NEWS0001", "AD000042", "LAST0001"}));
        EXPECT_EQ(Rows(dlg, Dlg::IDC_PICKUP), Strings{"PORT0001"});
        // Two store entries selected go over together.
        ui::ClickRow(dlg, Dlg::IDC_STORE, 0);
        // The true argument adds row 2 to the selection, so rows 0 and 2 (NEWS0001 and LAST0001)
        // are both selected. ">>" then appends them after PORT0001.
        ui::ClickRow(dlg, Dlg::IDC_STORE, 2, true);
        ui::Click(dlg, Dlg::IDC_TO_PICKUP);
        EXPECT_EQ(Rows(dlg, Dlg::IDC_STORE), Strings{"AD000042"});
        EXPECT_EQ(Rows(dlg, Dlg::IDC_PICKUP), (Strings{"PORT0001", "NEWS0001", "LAST0001"}));
        // The current pick-up entry goes back, also one that started there.
        ui::ClickRow(dlg, Dlg::IDC_PICKUP, 0);
        ui::Click(dlg, Dlg::IDC_TO_STORE);
        // Traced: after ClickRow 0 and "<<", PORT0001 is appended to the store list (AD000042,
        // PORT0001). The pick-up list is then NEWS0001, LAST0001, and the double click on row 1
        // sends LAST0001 back to the store as well.
        ui::DoubleClickRow(dlg, Dlg::IDC_PICKUP, 1);
        EXPECT_EQ(Rows(dlg, Dlg::IDC_STORE), (Strings{"AD000042", "PORT0001", "LAST0001"}));
        EXPECT_EQ(Rows(dlg, Dlg::IDC_PICKUP), Strings{"NEWS0001"});
        // A double click on store row 0 (AD000042) moves it across without the button.
        ui::DoubleClickRow(dlg, Dlg::IDC_STORE, 0);
        EXPECT_EQ(Rows(dlg, Dlg::IDC_PICKUP), (Strings{"NEWS0001", "AD000042"}));
        // "<<" with nothing current moves nothing.
        ui::Click(dlg, Dlg::IDC_TO_STORE);
        // A second press also moves nothing, so the pick-up list reaches OK as NEWS0001, AD000042.
        ui::Click(dlg, Dlg::IDC_TO_STORE);
        ui::Click(dlg, IDOK);
    });
    Dlg dialog(records);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // GetChosen matches the final pick-up list in order. Each entry carries kLoadPort as its
    // state, although both entries started as kShelf.
    EXPECT_EQ(Labels(dialog.GetChosen()), (Strings{"NEWS0001", "AD000042"}));
    for (const tagCartCell &cell : dialog.GetChosen()) EXPECT_EQ(cell.nState, kLoadPort);

    // This step is for the next dialog. A move followed by IDC_CLOSE must end with IDCANCEL and an
    // empty result, so the move made before closing is dropped.
    runner.Then([](CDialog &dlg) {
        ui::ClickRow(dlg, Dlg::IDC_STORE, 0);
        ui::Click(dlg, Dlg::IDC_TO_PICKUP);
        ui::Click(dlg, Dlg::IDC_CLOSE);
    });
    Dlg cancelled(records);
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
    EXPECT_TRUE(cancelled.GetChosen().empty());
}

// Each test stocks the simulated shelf and opens and initialises the robot over the
// pseudo-terminal, then shuts the robot down afterwards. An ASSERT in SetUp ends the test if the
// line or the open fails.
class MoveTapesOnRobot : public robottest::RobotLineTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Valid());
        robottest::StockShelf(sim);
        ASSERT_EQ(robot->Serial().DevOpen(), 1);
        ASSERT_EQ(robot->Initialize(), 1);
    }
    void TearDown() override { robot->Shutdown(); }

    std::shared_ptr<CTapeRobot> robot =
        std::make_shared<CTapeRobot>(std::make_unique<CRetiring<robottest::CQuickRobotLine>>());
    ui::CScriptedRunner runner;
};

TEST_F(MoveTapesOnRobot, ChosenCassettesGoToThePortAndBack)
{
    runner.Then([](CDialog &dlg) {
        // The store list shows the stocked shelf cassettes. The pick-up list starts empty because
        // nothing is at the port yet.
        EXPECT_EQ(Rows(dlg, Dlg::IDC_STORE), (Strings{"NEWS0001", "AD000042"}));
        EXPECT_TRUE(Rows(dlg, Dlg::IDC_PICKUP).empty());
        ui::ClickRow(dlg, Dlg::IDC_STORE, 1);
        ui::Click(dlg, Dlg::IDC_TO_PICKUP);
        ui::Click(dlg, IDOK);
    });
    // MoveTapes returns 1 after OK and 0 after a cancel, as the calls below show. The chosen
    // AD000042 leaves B07 for A06.
    EXPECT_EQ(MoveTapes(*robot), 1);
    EXPECT_EQ(sim.Shelf("B07"), "");
    EXPECT_EQ(sim.Shelf("A06"), "AD000042") << "the first free pick-up slot";
    // NEWS0001 was not chosen, so it stays where it was.
    EXPECT_EQ(sim.Shelf("A01"), "NEWS0001");

    // Back from the port to the first free store cell; a cancel moves nothing.
    runner.Then([](CDialog &dlg) { ui::Click(dlg, Dlg::IDC_CLOSE); });
    EXPECT_EQ(MoveTapes(*robot), 0);
    runner.Then([](CDialog &dlg) {
        EXPECT_EQ(Rows(dlg, Dlg::IDC_PICKUP), Strings{"AD000042"});
        ui::DoubleClickRow(dlg, Dlg::IDC_PICKUP, 0);
        ui::Click(dlg, IDOK);
    });
    // Moving back empties A06 and puts the cassette in B01, the first free store cell.
    EXPECT_EQ(MoveTapes(*robot), 1);
    EXPECT_EQ(sim.Shelf("A06"), "");
    EXPECT_EQ(sim.Shelf("B01"), "AD000042");
}
