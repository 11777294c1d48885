#pragma once
// Patients and cards that the patient search tests look for: HNs under the year prefixes and
// outside them, Latin and Thai names, names with quotes, 13-character names, and cards stored in
// each written form (plain, x-xxxx-xxxxx-xx-x, xx-xxxx-xxxxxx-x) and holding quotes.
#include "tests/support/testdb/testdb.h"

namespace jw::test {

inline void AddSearchPatients(TestDatabase& db) {
    db.exec(R"sql(insert into patient (hn,pname,fname,lname,birthday,fathername,mathername) values
        ('0000123','Mr','Somchai','Jaidee','1980-05-17','Father A','Mother A'),
        ('6700123','Mrs','Somying','Jaidee','1990-01-31',NULL,NULL),
        ('4800123','Mr','Somsak','Nakorn','2000-02-29',NULL,NULL),
        ('4700123','Mr','Outside','Years',NULL,NULL,NULL),
        ('0000999','Mr','99999999999','Digits','1970-01-01',NULL,NULL),
        ('1234567','Mr','Seven','Digits','1970-01-01',NULL,NULL),
        ('0000201','Mr','John','Smith','1975-12-31',NULL,NULL),
        ('0000202','Mr','Johnny','Walker','1976-03-01',NULL,NULL),
        ('0000203','Ms','Jane','Smithers','1977-07-07',NULL,NULL),
        ('0000204','Mr','O\'Brien','Mc"Quote\\','1978-08-08',NULL,NULL),
        ('0000205','Mr','Abcdefghijklm','Long','1979-09-09',NULL,NULL),
        ('0000206','นาย','สมชายใจดีมากๆ','Long','1979-09-09',NULL,NULL),
        ('0000301','Mr','Card','Plain','1981-01-01',NULL,NULL),
        ('0000302','Mr','Card','Dashed','1982-01-01',NULL,NULL),
        ('0000303','Mr','Card','Code','1983-01-01',NULL,NULL),
        ('0000304','Mr','Card','Invalid','1984-01-01',NULL,NULL),
        ('0000305','Mr','Card','InvalidCode','1985-01-01',NULL,NULL),
        ('0000306','Mr','Card','Quoted','1986-01-01',NULL,NULL),
        ('0000501','นาย','สมชาย','ใจดี','1960-04-13','บิดา','มารดา'),
        ('0000502','นาง','สมหญิง','ใจดี','1961-04-14',NULL,NULL),
        ('660000777','Mr','Nine','Digits','1962-01-01',NULL,NULL))sql");
    db.exec(R"sql(insert into ptcardno (hn,cardtype,cardno) values
        ('0000301','01','3100501234563'),
        ('0000302','01','1-1017-00203-45-0'),
        ('0000303','01','36-0990-012345-9'),
        ('0000304','01','3-1005-01234-56-1'),
        ('0000305','01','31-0050-123456-2'),
        ('0000306','01','12\'4"6\\89^^AB'),
        ('0000123','01','3-1005-01234-56-3'),
        ('0000123','02','XX'))sql");
}

}  // namespace jw::test
