insert into doc (data_doc, tip_doc, nr_doc, partener, data_stoc, da_nu_scazut_total_stoc, magazie_sursa, emitent, valoare, moneda, id_baselinker)
select json_doc_date, json_doc_tip, right(json_doc_nr, 15), left(json_doc::json->>'invoice_fullname', 100), data_log, true, 'M1', 'op',
       (json_doc::json->>'total_price_brutto')::numeric, 'RON', id_doc
from log_baselinker_fact where id_doc % 2 = 0 and to_char(json_doc_date, 'YYYY-MM') <> :'month';
insert into anaf_e_fact_msg_toate (data_doc_xml, nr_doc_xml, msg_id, msg_index_incarcare, msg_tip, msg_data_creare)
select data_doc, nr_doc, 'm' || id_baselinker, (3000000000 + id_baselinker)::text, 'FACTURA TRIMISA', data_stoc + interval '1 hour'
from doc where id_baselinker % 10 <> 0;
analyze log_baselinker_fact, doc, anaf_e_fact_msg_toate;
