-- What Nolvex needs in each company database to find any logged invoice
-- fast, whatever its date, and to list the invoices that need attention
-- (Nolvex works without it, slower, the search excepted).
-- Run once per company database by its owner (or a superuser); running it
-- again changes nothing. See docs/install.md.
--
-- pg_trgm comes with PostgreSQL (contrib) and is a trusted extension: the
-- database's owner may create it.
create extension if not exists pg_trgm;

-- The text a search looks in: the invoice number, the buyer (person and
-- company), the BaseLinker order id and the marketplace order id of each
-- element of the order, one to a line. It never fails: a JSON it cannot read
-- gives what it could read, so that no write to the log is ever refused
-- because of the index below.
create or replace function o_baselinker_fact_cautare(pjson_doc_nr text, pjson_doc text, pjson_cmd_c text)
returns text
language plpgsql immutable as $$
declare
    found text := coalesce(pjson_doc_nr, '');
    doc jsonb;
    orders jsonb;
begin
    -- Each JSON is read once (as jsonb), its fields then taken cheaply: the
    -- search tests every invoice its index names with this function.
    begin
        doc := pjson_doc::jsonb;
        if jsonb_typeof(doc) = 'object' then
            found := concat_ws(E'\n', found, doc ->> 'invoice_fullname', doc ->> 'invoice_company', doc ->> 'order_id');
        end if;
        orders := pjson_cmd_c::jsonb -> 'orders';
        if jsonb_typeof(orders) = 'array' then
            found := concat_ws(E'\n', found, (select string_agg(e ->> 'external_order_id', E'\n')
                                              from jsonb_array_elements(orders) e
                                              where jsonb_typeof(e) = 'object'));
        end if;
    exception when others then
        null;
    end;
    return found;
end
$$;

-- unaccent comes with PostgreSQL (contrib) too, and is trusted as well.
create extension if not exists unaccent;

-- A text without its diacritics (ă, â, î, ș, ț and the older ş, ţ become a,
-- a, i, s, t; other letters' accents alike), so that what a clerk types
-- without them finds what was written with them. An index needs the same
-- answer every time, whatever the session's search_path: the function and
-- the dictionary are named with the extension's schema, written in as this
-- script runs. The schema is not set on the function instead: a setting
-- changed and restored at every call would double what a search costs.
do $install$
declare
    home text := (select quote_ident(n.nspname)
                  from pg_extension e join pg_namespace n on n.oid = e.extnamespace
                  where e.extname = 'unaccent');
begin
    execute format($function$
        create or replace function o_baselinker_fara_diacritice(ptext text)
        returns text
        language plpgsql immutable strict parallel safe as $body$
        begin
            return %1$s.unaccent(%2$L::regdictionary, ptext);
        end
        $body$
    $function$, home, home || '.unaccent');
end
$install$;

-- The search: "... where o_baselinker_fara_diacritice(
-- o_baselinker_fact_cautare(json_doc_nr, json_doc, json_cmd_c)) ilike
-- o_baselinker_fara_diacritice('%text%')" is answered from this index.
create index if not exists log_baselinker_fact_cautare_fara_diacritice on log_baselinker_fact
    using gin (o_baselinker_fara_diacritice(o_baselinker_fact_cautare(json_doc_nr, json_doc, json_cmd_c)) gin_trgm_ops);
-- The index of the search with diacritics, which it replaces: the log
-- keeps one index of its text, not two.
set client_min_messages = warning;   -- where there is none, nothing to say
drop index if exists log_baselinker_fact_cautare;
reset client_min_messages;

-- Invoices sharing the ERP's key (date, type, the last 15 characters of the
-- number): found from this narrow index rather than from the wide rows.
create index if not exists log_baselinker_fact_cheie_tresk on log_baselinker_fact (json_doc_date, json_doc_tip, json_doc_nr);

-- Invoices the ERP refused, for the list of what needs attention.
create index if not exists log_baselinker_fact_refuzate on log_baselinker_fact (id_doc) where err_ins_tresk is not null;
