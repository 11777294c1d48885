// The login reads of the start-up: the login name of "AppLogin.INI" and the computer's onlineuser row.
#include "connection/DSDMu.h"
#include "connection/MiscUtil.h"
#include "entry/start_u_core.h"
#include "platform/core/ini.h"

TLoginReads ReadLogin(const std::string& appLoginIniFile) {
    // The data module's CheckApplogin: the login name of "AppLogin.INI".
    AppLoginUser = jw::IniFile(appLoginIniFile).ReadString("LOGIN", "USERNAME", "");

    const std::string onlineUserSql =
        "select plimloginname from onlineuser  where servername=" + QuotedSQL(GetComputerNameText()) + " ";
    const jw::Value login = GetSQLData(onlineUserSql);
    // Only a row whose login is the empty text sends us to "AppLogin.INI"; no row and a NULL
    // login both give Null, which never equals the empty text.
    const bool emptyLogin = login.isText() && login.text().empty();
    TLoginReads r;
    r.login = emptyLogin ? AppLoginUser : login.asText();
    LoginName = r.login;
    r.displayName =
        GetSQLData("select name from opduser where loginname=" + QuotedSQL(LoginName) + " ").asText();
    return r;
}
