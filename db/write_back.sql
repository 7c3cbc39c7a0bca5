-- What Nolvex needs in a company database to tell the shop, in BaseLinker,
-- what became of each order: the order's status once its invoice is an ERP
-- document (or was refused), and the document's number in one of the order's
-- custom extra fields. Nothing is written to BaseLinker until a row of
-- nolvex_write_back_settings says how (see docs/install.md); deleting that
-- row turns it off again.
-- Run once per company database by its owner (or a superuser); running it
-- again changes nothing. Only these two tables are added: none of the ERP's
-- tables is changed.

-- How, for this company: one row at most.
create table if not exists nolvex_write_back_settings (
    one_row boolean primary key default true check (one_row),
    -- The order status (its id in the shop's BaseLinker) for an invoice that
    -- became an ERP document.
    status_importata integer not null check (status_importata > 0),
    -- The status for an invoice the ERP refused; none: the order is left as it is.
    status_refuzata integer check (status_refuzata > 0),
    -- The order's custom extra field (its id) that receives the ERP
    -- document's number; none: no number is written.
    camp_numar integer check (camp_numar > 0)
);

-- What is to be written for each invoice, and what was: one row an invoice,
-- made in the transaction that records the invoice's import (or refusal).
-- A part is written when its time is set; error holds BaseLinker's answer to
-- the last try that failed, until the row is done.
create table if not exists nolvex_write_back (
    id_doc bigint primary key,            -- log_baselinker_fact.id_doc
    order_id bigint not null,             -- the invoice's order in BaseLinker
    outcome text not null check (outcome in ('importata', 'refuzata')),
    status_id integer,                    -- the status to set; none: no status to set
    field_id integer,                     -- the extra field to write; none: no field
    field_text text,                      -- what the field gets: the ERP document's number
    queued_at timestamptz not null default now(),
    status_at timestamptz,                -- when BaseLinker took the status
    field_at timestamptz,                 -- when BaseLinker took the field
    status_answer text,                   -- BaseLinker's answer to the status's last call
    field_answer text,                    -- and to the field's
    tried_at timestamptz,                 -- the last try, whatever its answer
    tries integer not null default 0,
    error text                            -- why the last try failed; none once done
);

-- The rows still to be written, found without reading the written ones.
create index if not exists nolvex_write_back_due on nolvex_write_back (id_doc)
    where (status_id is not null and status_at is null) or (field_id is not null and field_at is null);

-- A call for a part went out and its answer is not recorded yet: the next
-- write-back asks the shop whether it took it before sending it again.
-- Added to tables made by an earlier version of this script.
alter table nolvex_write_back add column if not exists status_sending boolean not null default false;
alter table nolvex_write_back add column if not exists field_sending boolean not null default false;

-- An operator gave up what is left to write for an invoice (its order
-- deleted in the shop, say): no run tries it again or counts it as failed,
-- until it is taken up again. And whether the last failure lasts (the shop
-- refuses that order, status or field for good) or passes (BaseLinker down,
-- a blocked token). Added to tables made by an earlier version of this
-- script; Nolvex adds them itself where the company's role may.
alter table nolvex_write_back add column if not exists given_up_at timestamptz;
alter table nolvex_write_back add column if not exists given_up_by text;
alter table nolvex_write_back add column if not exists error_lasting boolean;
