-- The layout of a team database (PostgreSQL), version kTeamSchemaVersion (schema.h): the same
-- tables as the local file (schema.sql), in the server's types. The program creates and
-- upgrades it (UpgradeDatabaseSchema), in one transaction, under an advisory lock.
-- Account ids compare without regard to letter case (collation quillo_nocase). Names are
-- unquoted, so the server keeps them in lower case ("ID" of tel is id).
-- copied_from: the digest of a row copied from a local file (quillo --copy-to-team), so a
-- second copy of the same file adds nothing.

CREATE TABLE quillo_schema (version integer NOT NULL);

CREATE COLLATION IF NOT EXISTS quillo_nocase (provider = icu, locale = 'und-u-ks-level2', deterministic = false);

CREATE TABLE telbook (
    id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    mobno       varchar(255),
    tname       varchar(255),
    othertel    varchar(255),
    memo        varchar(255),
    intime      timestamptz DEFAULT now(),
    uid         varchar(50) COLLATE quillo_nocase,
    tid         integer,
    copied_from bytea UNIQUE
);
CREATE INDEX telbook_owner ON telbook (uid, tid);
CREATE INDEX telbook_number ON telbook (mobno);

-- Categories of contacts (tel) and of phrases (mb). New ids come from the id column's
-- sequence, so two desktops adding a category at once both get one; seq keeps the order
-- in which categories were stored. Like the file's, the id column takes what it is given.
CREATE TABLE tel (
    id          serial UNIQUE,
    pid         integer,
    caption     varchar(255),
    uid         varchar(50) COLLATE quillo_nocase,
    seq         bigint GENERATED ALWAYS AS IDENTITY,
    copied_from bytea UNIQUE
);
ALTER TABLE tel ALTER COLUMN id DROP NOT NULL;
CREATE INDEX tel_owner ON tel (uid);

CREATE TABLE mb (
    id          serial UNIQUE,
    pid         integer,
    caption     varchar(255),
    uid         varchar(50) COLLATE quillo_nocase,
    seq         bigint GENERATED ALWAYS AS IDENTITY,
    copied_from bytea UNIQUE
);
ALTER TABLE mb ALTER COLUMN id DROP NOT NULL;
CREATE INDEX mb_owner ON mb (uid);

CREATE TABLE mbsms (
    id          bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    msg         varchar(255),
    tid         integer,
    uid         varchar(50) COLLATE quillo_nocase,
    copied_from bytea UNIQUE
);
CREATE INDEX mbsms_owner ON mbsms (uid, tid);

-- A reply that two desktops fetch is stored once (the insert skips a row this index holds).
CREATE TABLE backsms (
    bid         bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    uid         varchar(50) COLLATE quillo_nocase,
    mobno       varchar(255),
    msg         text,
    msp         varchar(50),
    intime      timestamptz,
    copied_from bytea UNIQUE
);
CREATE INDEX backsms_owner ON backsms (uid);
CREATE UNIQUE INDEX backsms_once ON backsms (uid, mobno, msp, intime, md5(msg)) NULLS NOT DISTINCT;

CREATE TABLE send (
    sid         bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    uid         varchar(50) COLLATE quillo_nocase,
    mobno       text,
    num         integer,
    msg         varchar(255),
    tag         varchar(50),
    intime      timestamptz DEFAULT now(),
    otime       timestamp,
    copied_from bytea UNIQUE
);
CREATE INDEX send_owner ON send (uid);
CREATE INDEX send_owner_status ON send (uid, substr(tag, 1, 2));
CREATE INDEX send_owner_day ON send (uid, intime) INCLUDE (tag, num);

CREATE TABLE optout (
    id     bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    uid    varchar(50) COLLATE quillo_nocase,
    mobno  varchar(255),
    intime timestamptz DEFAULT now(),
    CONSTRAINT optout_unique UNIQUE (uid, mobno)
);

CREATE TABLE sendplan (
    pid      bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    uid      varchar(50) COLLATE quillo_nocase,
    msg      text,
    parts    integer,
    count    integer,
    numbers  text,
    bounds   text,
    checksum text,
    next     integer NOT NULL DEFAULT 0,
    inflight integer,
    finished integer NOT NULL DEFAULT 0,
    intime   timestamptz DEFAULT now(),
    states   text,
    otime    timestamp,
    messages text
);
CREATE INDEX sendplan_open ON sendplan (uid, finished);

-- Every desktop listening on quillo_<table> hears of a committed change to these tables, and
-- a page showing one lists it again.
CREATE FUNCTION quillo_notify_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_notify('quillo_' || TG_TABLE_NAME, '');
    RETURN NULL;
END
$$;
CREATE TRIGGER telbook_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON telbook
    FOR EACH STATEMENT EXECUTE FUNCTION quillo_notify_change();
CREATE TRIGGER mbsms_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON mbsms
    FOR EACH STATEMENT EXECUTE FUNCTION quillo_notify_change();
CREATE TRIGGER backsms_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON backsms
    FOR EACH STATEMENT EXECUTE FUNCTION quillo_notify_change();
CREATE TRIGGER optout_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON optout
    FOR EACH STATEMENT EXECUTE FUNCTION quillo_notify_change();
