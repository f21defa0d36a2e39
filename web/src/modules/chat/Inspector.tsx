// The inspector of the selected turn: what the privacy filter replaced (the
// originals on request), the route, the sources, the usage and the turn's seal.
import { type Signal, useSignal } from "@preact/signals";
import { updatePrefs } from "../../state/store";
import { formatNumber, kindName, providerName, t } from "../../i18n/i18n";
import { Button, IconButton } from "../../ui/controls";
import { copyText } from "../../ui/markdown";
import { shownPersonaName } from "../personas/model";
import { type Message, type Placeholder, type TurnFacts } from "../sessions/records";
import { messages } from "../sessions/model";
import { originalsOf } from "./originals";
import { inspectorOpen, selectedTurn } from "./state";
import { WebSourceLink } from "./WebSourceLink";

// The placeholders that stood for what the filter replaced; the originals
// show beside them only on the user's explicit action.
function PlaceholderTable({
  placeholders,
  revealed,
  onReveal,
}: {
  placeholders: Placeholder[];
  revealed: Signal<Record<string, string> | null>;
  onReveal: () => void;
}) {
  return (
    <>
      <table class="kv-table placeholders">
        <thead>
          <tr>
            <th>{t("inspector.placeholder")}</th>
            <th>{t("inspector.category")}</th>
          </tr>
        </thead>
        {/* The original on a row of its own under its placeholder: the panel
            is narrow, and an address cut across three columns reads badly. */}
        {placeholders.map((p) => (
          <tbody key={p.placeholder}>
            <tr>
              <td>
                <code>{p.placeholder}</code>
              </td>
              <td>{kindName(p.category)}</td>
            </tr>
            {revealed.value && (
              <tr class="revealed-row">
                <td colSpan={2}>
                  <span class="revealed-label">{t("inspector.original")}</span> <span class="revealed">{revealed.value[p.placeholder] || "—"}</span>
                </td>
              </tr>
            )}
          </tbody>
        ))}
      </table>
      {revealed.value ? (
        <Button small variant="ghost" icon="eye" onClick={() => (revealed.value = null)}>
          {t("inspector.hide")}
        </Button>
      ) : (
        <Button small variant="ghost" icon="eye" onClick={onReveal}>
          {t("inspector.reveal")}
        </Button>
      )}
    </>
  );
}

function PrivacySection({
  facts,
  placeholders,
  revealed,
  onReveal,
}: {
  facts: TurnFacts;
  placeholders: Placeholder[];
  revealed: Signal<Record<string, string> | null>;
  onReveal: () => void;
}) {
  return (
    <section>
      <h3>{t("inspector.privacy")}</h3>
      {facts.bypass ? (
        <p class="muted">{t("inspector.bypassed")}</p>
      ) : placeholders.length === 0 ? (
        <p class="muted">{t("inspector.nothingReplaced")}</p>
      ) : (
        <PlaceholderTable placeholders={placeholders} revealed={revealed} onReveal={onReveal} />
      )}
      {facts.injection && <p class="muted">{t("inspector.injection", { verdict: facts.injection.verdict, c: facts.injection.confidence.toFixed(2) })}</p>}
    </section>
  );
}

// Each text of an external turn as it left, placeholders and all.
function SentSection({ sent }: { sent: string[] }) {
  return (
    <section class="sent-texts">
      <h3>{t("inspector.sent")}</h3>
      {sent.map((text, i) => (
        <details key={i}>
          <summary>{i === 0 ? t("inspector.sentSystem") : t("inspector.sentMessage", { n: i })}</summary>
          <pre class="sent-text" tabIndex={0}>
            {text}
          </pre>
        </details>
      ))}
    </section>
  );
}

function RouteSection({ facts, answer }: { facts: TurnFacts; answer: Message | undefined }) {
  return (
    <section>
      <h3>{t("inspector.route")}</h3>
      <dl class="facts">
        <dt>{t("inspector.destination")}</dt>
        <dd>{facts.route === "local" ? t("chat.local") : `${t("chat.external")} · ${providerName(facts.provider ?? "")}`}</dd>
        <dt>{t("inspector.model")}</dt>
        <dd>{answer?.modelName || "—"}</dd>
        <dt>{t("inspector.persona")}</dt>
        <dd>{answer ? shownPersonaName(answer) || "—" : "—"}</dd>
        {facts.ragHits ? (
          <>
            <dt>{t("inspector.documents")}</dt>
            <dd>{facts.ragHits}</dd>
          </>
        ) : null}
        {facts.searchResults ? (
          <>
            <dt>{t("inspector.webResults")}</dt>
            <dd>{facts.searchResults}</dd>
          </>
        ) : null}
      </dl>
    </section>
  );
}

// What the answer drew on: the documents its passages came from, then the
// pages the web search found.
function SourcesSection({ facts }: { facts: TurnFacts }) {
  const docs = facts.sources ?? [];
  const pages = facts.webSources ?? [];
  if (!docs.length && !pages.length) return null;
  return (
    <section>
      <h3>{t("inspector.sources")}</h3>
      <ul class="turn-sources">
        {docs.map((d) => (
          <li key={d}>{d}</li>
        ))}
        {pages.map((p) => (
          <li key={p.url} title={p.url}>
            <WebSourceLink source={p} />
          </li>
        ))}
      </ul>
    </section>
  );
}

function UsageSection({ facts }: { facts: TurnFacts }) {
  return (
    <section>
      <h3>{t("inspector.usage")}</h3>
      <dl class="facts">
        <dt>{t("inspector.tokensIn")}</dt>
        {/* The local stream's closing record carries only the answer's count. */}
        <dd class={facts.tokensIn == null && facts.route === "local" ? "muted" : undefined}>
          {facts.tokensIn ?? (facts.route === "local" ? t("inspector.tokensInLocal") : "—")}
        </dd>
        <dt>{t("inspector.tokensOut")}</dt>
        <dd class="facts-tokens-out">{facts.tokensOut ?? "—"}</dd>
        <dt>{t("inspector.firstToken")}</dt>
        <dd>{facts.firstTokenMs != null ? `${formatNumber(facts.firstTokenMs)} ms` : "—"}</dd>
        <dt>{t("inspector.total")}</dt>
        <dd>{facts.latencyMs != null ? `${formatNumber(facts.latencyMs)} ms` : "—"}</dd>
      </dl>
    </section>
  );
}

// A failed answer's reason with the code a developer looks for.
function FailureSection({ error }: { error: { message: string; code: string } }) {
  return (
    <section class="failure">
      <h3>{t("inspector.failure")}</h3>
      <p>{error.message}</p>
      <div class="error-code">{t("common.code", { code: error.code })}</div>
    </section>
  );
}

function SealSection({ facts }: { facts: TurnFacts }) {
  const hash = facts.sealHash;
  return (
    <section>
      <h3>{t("inspector.seal")}</h3>
      {hash ? (
        <div class="seal">
          <code class="hash" title={hash}>
            {hash.slice(0, 16)}…{hash.slice(-8)}
          </code>
          <IconButton icon="copy" label={t("common.copy")} onClick={() => copyText(hash)} />
          <span class="muted">{t("inspector.position", { n: facts.chainPosition ?? 0 })}</span>
        </div>
      ) : (
        <p class="muted">{t("inspector.noSeal")}</p>
      )}
    </section>
  );
}

export function Inspector() {
  const turn = selectedTurn.value;
  const msgs = messages.value.filter((m) => m.turnId === turn);
  const user = msgs.find((m) => m.role === "user");
  const answer = msgs.find((m) => m.role === "assistant");
  const revealed = useSignal<Record<string, string> | null>(null);
  const revealFor = useSignal<string | null>(null);
  if (revealFor.value !== turn) {
    revealFor.value = turn;
    revealed.value = null;
  }
  // A running turn fills its facts in place; a fresh copy lets each section
  // see what has changed since the last time the messages did.
  const known = answer?.facts ?? user?.facts;
  const facts = known && { ...known };
  const placeholders = user?.facts?.placeholders ?? [];
  // The originals show only on this explicit action.
  const reveal = () => {
    const shownFor = turn;
    void originalsOf(turn ?? "", placeholders, user).then((values) => {
      if (revealFor.value === shownFor) revealed.value = values;
    });
  };
  return (
    <aside class="inspector" aria-label={t("inspector.title")}>
      <header class="inspector-head">
        <h2>{t("inspector.title")}</h2>
        <IconButton icon="close" label={t("common.close")} onClick={() => ((inspectorOpen.value = false), updatePrefs({ inspectorOpen: false }))} />
      </header>
      {!turn || (!facts && !answer?.error) ? (
        <p class="muted inspector-empty">{t("inspector.none")}</p>
      ) : (
        <div class="inspector-body" tabIndex={0}>
          {answer?.error && <FailureSection error={answer.error} />}
          {facts && (
            <>
              <PrivacySection facts={facts} placeholders={placeholders} revealed={revealed} onReveal={reveal} />
              {facts.sent && <SentSection sent={facts.sent} />}
              <RouteSection facts={facts} answer={answer} />
              <SourcesSection facts={facts} />
              <UsageSection facts={facts} />
              <SealSection facts={facts} />
            </>
          )}
        </div>
      )}
    </aside>
  );
}
