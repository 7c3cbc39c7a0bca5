update log_baselinker_fact set err_ins_tresk = null;
delete from doc where to_char(data_doc, 'YYYY-MM') = :'month';
