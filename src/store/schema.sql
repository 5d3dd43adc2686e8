-- The layout of the local database "db.db", version kSchemaVersion (schema.h). tools/dbinit
-- writes it into the empty database of an installation; the start-up upgrade brings an older
-- file to it (schema_upgrade.cpp), so a change here is also a new upgrade step there.
-- Text sizes are enforced, because pages rely on the engine refusing an over-long text.
-- Account ids compare without regard to letter case (COLLATE NOCASE).

CREATE TABLE telbook (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    mobno    TEXT CONSTRAINT telbook_mobno_size CHECK (length(mobno) <= 255),
    tname    TEXT CONSTRAINT telbook_tname_size CHECK (length(tname) <= 255),
    othertel TEXT CONSTRAINT telbook_othertel_size CHECK (length(othertel) <= 255),
    memo     TEXT CONSTRAINT telbook_memo_size CHECK (length(memo) <= 255),
    intime   DATETIME DEFAULT (datetime('now', 'localtime')),
    uid      TEXT COLLATE NOCASE CONSTRAINT telbook_uid_size CHECK (length(uid) <= 50),
    tid      INTEGER
);
CREATE INDEX telbook_owner ON telbook (uid, tid);
CREATE INDEX telbook_number ON telbook (mobno);

-- Categories of contacts (tel) and of phrases (mb); ID is given by the program.
CREATE TABLE tel (
    ID      INTEGER CONSTRAINT tel_id_unique UNIQUE,
    PID     INTEGER,
    Caption TEXT CONSTRAINT tel_caption_size CHECK (length(Caption) <= 255),
    uid     TEXT COLLATE NOCASE CONSTRAINT tel_uid_size CHECK (length(uid) <= 50)
);
CREATE INDEX tel_owner ON tel (uid);

CREATE TABLE mb (
    ID      INTEGER CONSTRAINT mb_id_unique UNIQUE,
    PID     INTEGER,
    Caption TEXT CONSTRAINT mb_caption_size CHECK (length(Caption) <= 255),
    uid     TEXT COLLATE NOCASE CONSTRAINT mb_uid_size CHECK (length(uid) <= 50)
);
CREATE INDEX mb_owner ON mb (uid);

CREATE TABLE mbsms (
    id  INTEGER PRIMARY KEY AUTOINCREMENT,
    msg TEXT CONSTRAINT mbsms_msg_size CHECK (length(msg) <= 255),
    tid INTEGER,
    uid TEXT COLLATE NOCASE CONSTRAINT mbsms_uid_size CHECK (length(uid) <= 50)
);
CREATE INDEX mbsms_owner ON mbsms (uid, tid);

CREATE TABLE backsms (
    bid    INTEGER PRIMARY KEY AUTOINCREMENT,
    uid    TEXT COLLATE NOCASE CONSTRAINT backsms_uid_size CHECK (length(uid) <= 50),
    mobno  TEXT CONSTRAINT backsms_mobno_size CHECK (length(mobno) <= 255),
    msg    TEXT,
    msp    TEXT CONSTRAINT backsms_msp_size CHECK (length(msp) <= 50),
    intime DATETIME
);
CREATE INDEX backsms_owner ON backsms (uid);

CREATE TABLE send (
    sid    INTEGER PRIMARY KEY AUTOINCREMENT,
    uid    TEXT COLLATE NOCASE CONSTRAINT send_uid_size CHECK (length(uid) <= 50),
    mobno  TEXT,
    num    INTEGER,
    msg    TEXT CONSTRAINT send_msg_size CHECK (length(msg) <= 255),
    tag    TEXT CONSTRAINT send_tag_size CHECK (length(tag) <= 50),
    intime DATETIME DEFAULT (datetime('now', 'localtime')),
    otime  TEXT
);
-- otime: the scheduled sending time the batch carried (yyyy-MM-dd HH:mm:ss, local time); empty
-- for an immediate send.
CREATE INDEX send_owner ON send (uid);
-- The records page lists an account's rows by the first two characters of their status.
CREATE INDEX send_owner_status ON send (uid, substr(tag, 1, 2));
-- The records page's statistics add up an account's rows of a date range by day and
-- status; this index holds every column they read, so the table itself is not read.
CREATE INDEX send_owner_day ON send (uid, intime, tag, num);

-- Numbers that answered a reply of an opt-out word ("T", "退订" ...), per account; the send
-- job leaves them out. Numbers are kept in one form (see OptOutList::Normalize).
CREATE TABLE optout (
    id     INTEGER PRIMARY KEY AUTOINCREMENT,
    uid    TEXT COLLATE NOCASE CONSTRAINT optout_uid_size CHECK (length(uid) <= 50),
    mobno  TEXT CONSTRAINT optout_mobno_size CHECK (length(mobno) <= 255),
    intime DATETIME DEFAULT (datetime('now', 'localtime')),
    CONSTRAINT optout_unique UNIQUE (uid, mobno)
);

-- The plan of a send job, so that a job cut short (killed, power lost) can be taken up
-- again: the batch texts one after another and each batch's bounds in them; each batch's
-- state is kept in `sendplanstate`. Rows written before the states were kept have `next`
-- (the first batch not settled) and `inflight` instead; `states` is no longer written and
-- holds the last states of a plan that had ended before they got a table of their own. The
-- checksum ties the plan to the machine that made it. A scheduled job keeps its time in
-- `otime` (ISO form, local time). A personalised job keeps its distinct messages in
-- `messages` (each as "parts:length:text", compressed, in base64); each batch then names its
-- message as a fourth field of `bounds`. `finished` is written once, when the plan ends.
CREATE TABLE sendplan (
    pid      INTEGER PRIMARY KEY AUTOINCREMENT,
    uid      TEXT COLLATE NOCASE CONSTRAINT sendplan_uid_size CHECK (length(uid) <= 50),
    msg      TEXT,
    parts    INTEGER,
    count    INTEGER,
    numbers  TEXT,
    bounds   TEXT,
    checksum TEXT,
    next     INTEGER NOT NULL DEFAULT 0,
    inflight INTEGER,
    finished INTEGER NOT NULL DEFAULT 0,
    intime   DATETIME DEFAULT (datetime('now', 'localtime')),
    states   TEXT,
    otime    TEXT,
    messages TEXT
);
CREATE INDEX sendplan_open ON sendplan (uid, finished);

-- Each batch's state of a plan as one letter (P pending, W on the wire, S sent, F failed,
-- U of unknown outcome, R returned to the list, C unknown and seen by the user), written
-- with every batch's record. A row of its own: the engine rewrites a whole row on an update,
-- and the plan's row holds all of its numbers.
CREATE TABLE sendplanstate (
    pid    INTEGER PRIMARY KEY,
    states TEXT
);
