/*
 * Sorts a failed write to the shop into an operator message and a lasting flag. The order of the
 * checks decides the case: any error that is not a BaseLinker refusal comes first, then a deleted
 * order, a blocked token, an unknown token, a missing status, a missing extra field, and last any
 * other refusal. Each refusal message ends with BaseLinker's own message and code. The lasting
 * flag is true only for the deleted order, the unknown token, the missing status and the missing
 * field, so only those are marked as failing again until someone acts.
 */
#include "core/invoices/WriteBackFailure.h"

#include "core/baselinker/BaseLinkerError.h"

WriteBackFailure WriteBackFailure::of(const AppError &error, qint64 orderId, const QString &part)
{
    // Only a BaseLinkerError carries an answer from the shop. Any other AppError means the
    // question got no answer, so the failure is not lasting and the error's own message is kept.
    const auto *refused = dynamic_cast<const BaseLinkerError *>(&error);
    if (!refused)
        return {QStringLiteral("BaseLinker nu a putut fi intrebat acum; se incearca din nou la urmatoarea scriere. Eroarea: ")
                    + error.message(),
                false};
    const QString &code = refused->errorCode();
    // When the shop gave no message, the placeholder "(niciunul)" stands in, so the code in
    // parentheses still follows.
    const QString own = QStringLiteral(" Mesajul BaseLinker: ")
                        + (refused->shopMessage().isEmpty() ? QStringLiteral("(niciunul)") : refused->shopMessage())
                        + QStringLiteral(" (") + code + QStringLiteral(").");
    const QString order = QString::number(orderId);
    if (code == QLatin1String("ERROR_ORDER_NOT_FOUND"))
        return {QStringLiteral("Comanda ") + order + QStringLiteral(" nu mai exista in BaseLinker (a fost stearsa din magazin), deci ")
                    + part + QStringLiteral(" nu i se poate scrie. Daca stergerea a fost voita, renuntati la scrierea ei din "
                                            "\u00abDe rezolvat\u00bb; altfel refaceti comanda in BaseLinker si scrieti din nou.")
                    + own,
                true};
    // This check comes before the ERROR_BAD_TOKEN check, so a blocked token is always reported as
    // passing, not lasting.
    if (refused->tokenBlocked())
        return {QStringLiteral("BaseLinker a blocat tokenul firmei pentru prea multe cereri (ale acestui program sau ale altor "
                               "integrari); se scrie din nou la urmatoarea scriere, dupa deblocare.")
                    + own,
                false};
    if (code == QLatin1String("ERROR_BAD_TOKEN"))
        return {QStringLiteral("BaseLinker nu recunoaste tokenul firmei: corectati-l in config_baselinker; se scrie apoi la "
                               "urmatoarea scriere.")
                    + own,
                true};
    // This is a substring match: any code that contains STATUS counts as a status the shop does
    // not have. EXTRA_FIELD below is matched the same way.
    if (code.contains(QLatin1String("STATUS")))
        return {QStringLiteral("Magazinul nu are ") + part
                    + QStringLiteral(" din setarile scrierii: alegeti in nolvex_write_back_settings un status pe care il are; se scrie "
                                     "apoi la urmatoarea scriere.")
                    + own,
                true};
    if (code.contains(QLatin1String("EXTRA_FIELD")))
        return {QStringLiteral("Magazinul nu are campul din setarile scrierii (") + part
                    + QStringLiteral("): alegeti in nolvex_write_back_settings un camp pe care il are; se scrie apoi la urmatoarea "
                                     "scriere.")
                    + own,
                true};
    // Every other refusal is taken as passing and is tried again on the next write.
    return {QStringLiteral("BaseLinker a refuzat ") + part + QStringLiteral(" pentru comanda ") + order
                + QStringLiteral("; se incearca din nou la urmatoarea scriere.") + own,
            false};
}
