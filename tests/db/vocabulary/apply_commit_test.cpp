// applyupdate_fcds whose COMMIT loses its answer: the change log is merged only when the commit is
// known to have stored it, and the script hears the truth.
#include <gtest/gtest.h>

#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/DSDMu_trace.h"
#include "connection/MiscUtil.h"
#include "entry/start_u_script.h"
#include "platform/script/interpreter.h"
#include "tests/support/testdb/cut_proxy.h"
#include "tests/support/testdb/module.h"

using jw::test::CutProxy;

// Each case cuts the connection at the apply's COMMIT and then checks three things: what the
// script heard, what stayed in BCDS1's change log, and what the server holds. In the last case the
// proxy also refuses new connections, so the commit cannot be looked up afterwards.
TEST(ScriptApplyCommit, TheChangeLogIsMergedOnlyWhenTheCommitIsKnown) {
    struct Case {
        const char* name;
        CutProxy::AtCommit cut;
        bool unreachable;
        const char* says;   // in the script's error; "" = applied
    };
    for (const Case& c : {Case{"stored", CutProxy::AtCommit::AfterAnswer, false, ""},
                          Case{"not stored", CutProxy::AtCommit::Before, false, "nothing was saved and the changes are kept"},
                          Case{"the server cannot be asked", CutProxy::AtCommit::AfterAnswer, true,
                               "Whether the changes were saved is unknown; they are kept. Look at table sql_probe"}}) {
        SCOPED_TRACE(c.name);
        jw::test::TestDatabase db;
        CutProxy proxy(db.params().host, db.params().port);
        jw::ConnectParams p = db.params();
        p.port = proxy.port();
        // Every case builds a fresh data module whose main connection goes through this case's
        // proxy. The globals set below are put back at the end of the loop body, because the next
        // case and later tests share them.
        ResetDSDM();
        DSDM = new TDSDM();
        DSDM->ConnectValues = jw::test::ConnectValuesOf(p);
        DSDM->CheckConnection();
        ResetConfig();
        ResetScriptVocabularyModule();
        DatabaseKind = "MySQL";
        CommitCheckAttempts = 2;
        // There are two rows so that the first script can rename one and append a third. The
        // counts of 2 below are that edited row plus the new one.
        db.exec("insert into sql_probe (id, name, small_no) values (1, 'one', 10), (2, 'two', 20)");
        TScriptVocabulary v;
        const auto run = [&](const std::string& source) {
            jw::Interpreter in;
            v.Install(in);
            in.Load(source, "Plim-Script");
            in.Run();
        };
        // This script edits but does not apply, so BCDS1 holds two changes before the cut is
        // armed.
        run("begin\n"
            "  datarequest('select id, name from sql_probe order by id');\n"
            "  fcds.First; fcds.Edit; fcds.FieldByName('name').AsString := 'edited'; fcds.Post;\n"
            "  fcds.Append; fcds.FieldByName('id').AsInteger := 3; fcds.FieldByName('name').AsString := 'new'; fcds.Post;\n"
            "end.");
        // The cut is armed from the statement monitor, at the main session's first statement that
        // names `replicate_log`, so the apply's writes are already sent. The armed flag makes it
        // fire only once, even though the apply copies two rows.
        bool armed = false;
        auto arm = DSDM->DSDBMonitor.add([&](const jw::StatementEvent& e) {
            if (armed || e.session != &DSDM->DSDBConnection || e.text.find("`replicate_log`") == std::string::npos) return;
            armed = true;
            proxy.cutAtNextCommit(c.cut);
            proxy.refuseConnections(c.unreachable);
        });
        std::string error;
        try {
            run("begin applyupdate_fcds; end.");
        } catch (const jw::ScriptError& e) {
            EXPECT_EQ(e.className(), "EDatabaseError") << e.what();
            error = e.what();
        }
        // The subscription is dropped and connections are let in again, so that the counts and the
        // second apply below reach the server.
        arm.remove();
        proxy.refuseConnections(false);
        ASSERT_TRUE(proxy.commitCut());
        // Stored follows from the cut point alone. It is also true in the unreachable case, where
        // the rows are there even though the script was told the outcome is unknown.
        const bool stored = c.cut == CutProxy::AtCommit::AfterAnswer;
        if (*c.says) EXPECT_NE(error.find(c.says), std::string::npos) << error;
        else EXPECT_EQ(error, "");
        // The change log is kept (2 changes) whenever the script got an error, and merged to 0
        // only when the commit is known to have stored it.
        EXPECT_EQ(DSDM->BCDS1.ChangeCount(), *c.says ? 2 : 0);
        EXPECT_EQ(db.count("select count(*) from sql_probe where name in ('edited', 'new')"), stored ? 2 : 0);
        EXPECT_EQ(db.count("select count(*) from replicate_log"), stored ? 2 : 0);
        // Applied again where it was not known to be stored: the kept change log goes in, once.
        if (!stored) {
            // Only the not-stored case gets here. Its kept change log goes in on this run, and the
            // copies match it at 2.
            run("begin applyupdate_fcds; end.");
            EXPECT_EQ(DSDM->BCDS1.ChangeCount(), 0);
            EXPECT_EQ(db.count("select count(*) from sql_probe where name in ('edited', 'new')"), 2);
            EXPECT_EQ(db.count("select count(*) from replicate_log"), 2);
        }
        ResetScriptVocabularyModule();
        ResetDSDM();
        DatabaseKind = "";
        CommitCheckAttempts = 6;
    }
}
