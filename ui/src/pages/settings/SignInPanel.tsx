import { Globe, Lock, Mail } from "lucide-react";
import { useRef, useState, type ReactNode, type SubmitEvent } from "react";
import type { AuthClient } from "../../auth/client";
import { messageOf, signInWithGoogle } from "../../auth/flows";

const ACCENT = "#A78BFA";

function Field({ icon, children }: { icon: ReactNode; children: ReactNode }) {
  return (
    <label
      className="flex items-center"
      style={{
        gap: 8,
        padding: "9px 12px",
        borderRadius: 8,
        background: "rgba(255,255,255,0.04)",
        border: "1px solid rgba(255,255,255,0.08)",
      }}
    >
      {icon}
      {children}
    </label>
  );
}

const inputClass =
  "flex-1 min-w-0 bg-transparent border-0 p-0 text-[13px] text-[rgba(255,255,255,0.87)] placeholder:text-[rgba(255,255,255,0.3)]";

export function SignInPanel({ auth, initialError }: { auth: AuthClient; initialError: string | null }) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [signUpMode, setSignUpMode] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(initialError);
  const [confirmation, setConfirmation] = useState(false);
  // The address's error may arrive after the panel is shown: taken in the
  // render that brings it, not an effect's second render.
  const [seenInitialError, setSeenInitialError] = useState(initialError);
  if (initialError !== seenInitialError) {
    setSeenInitialError(initialError);
    if (initialError) setError(initialError);
  }

  async function submit(event: SubmitEvent<HTMLFormElement>) {
    event.preventDefault();
    setBusy(true);
    setError(null);
    try {
      if (signUpMode) {
        const { data, error: err } = await auth.signUp({ email, password });
        if (err) setError(err.message);
        else if (data.user && Array.isArray(data.user.identities) && data.user.identities.length === 0)
          setError("An account with this email already exists. Try signing in.");
        else if (!data.session) setConfirmation(true);
      } else {
        const { error: err } = await auth.signInWithPassword({ email, password });
        if (err) setError(err.message);
      }
    } catch (err) {
      setError(messageOf(err) || "Sign-in failed");
    } finally {
      setBusy(false);
    }
  }

  // A new Google sign-in ends the previous one's wait on the native side; only
  // the latest attempt may report a failure.
  const googleAttempt = useRef(0);
  async function google() {
    const attempt = ++googleAttempt.current;
    setError(null);
    try {
      await signInWithGoogle(auth);
    } catch (err) {
      if (attempt === googleAttempt.current) setError(messageOf(err) || "Google sign-in failed");
    }
  }

  async function confirmedSignIn() {
    setBusy(true);
    setError(null);
    try {
      const { error: err } = await auth.signInWithPassword({ email, password });
      if (err) setError(err.message);
    } catch (err) {
      setError(messageOf(err) || "Sign-in failed");
    } finally {
      setBusy(false);
    }
  }

  async function resend() {
    setBusy(true);
    setError(null);
    try {
      const { error: err } = await auth.resend({ type: "signup", email });
      if (err) setError(err.message);
    } catch (err) {
      setError(messageOf(err) || "Could not resend the email");
    } finally {
      setBusy(false);
    }
  }

  const errorLine = error ? (
    <p role="alert" style={{ margin: 0, fontSize: 11, color: "#EF4444" }}>
      {error}
    </p>
  ) : null;

  if (confirmation) {
    return (
      <div className="flex flex-col items-center text-center" style={{ padding: "24px 20px", gap: 12 }}>
        <Mail size={28} color={ACCENT} />
        <h2 style={{ margin: 0, fontSize: 15, fontWeight: 600, color: "rgba(255,255,255,0.87)" }}>Check your email</h2>
        <p style={{ margin: 0, fontSize: 12, lineHeight: 1.5, color: "rgba(255,255,255,0.6)" }}>
          We sent a confirmation link to <b style={{ color: "rgba(255,255,255,0.87)" }}>{email}</b>. Click it to
          confirm, then tap the button below.
        </p>
        {errorLine}
        <button
          type="button"
          disabled={busy}
          onClick={() => void confirmedSignIn()}
          className="w-full cursor-pointer"
          style={{
            padding: "10px 0",
            borderRadius: 8,
            border: "none",
            fontSize: 13,
            fontWeight: 600,
            color: "#FFFFFF",
            background: busy ? "rgba(167,139,250,0.3)" : ACCENT,
          }}
        >
          {busy ? "..." : "I've confirmed — Sign In"}
        </button>
        <div className="flex items-center justify-center" style={{ gap: 16, fontSize: 11 }}>
          <button
            type="button"
            disabled={busy}
            onClick={() => void resend()}
            className="cursor-pointer bg-transparent border-0 p-0"
            style={{ color: ACCENT, fontSize: 11 }}
          >
            {busy ? "Sending..." : "Resend email"}
          </button>
          <button
            type="button"
            disabled={busy}
            onClick={() => {
              setConfirmation(false);
              setSignUpMode(false);
              setError(null);
            }}
            className="cursor-pointer bg-transparent border-0 p-0"
            style={{ color: "rgba(255,255,255,0.4)", fontSize: 11 }}
          >
            Back to Sign In
          </button>
        </div>
      </div>
    );
  }

  return (
    <form onSubmit={(event) => void submit(event)} className="flex flex-col" style={{ padding: "16px 20px", gap: 12 }}>
      <button
        type="button"
        onClick={() => void google()}
        className="flex w-full items-center justify-center cursor-pointer"
        style={{
          gap: 8,
          padding: "10px 0",
          borderRadius: 8,
          fontSize: 13,
          fontWeight: 500,
          color: "rgba(255,255,255,0.7)",
          background: "rgba(255,255,255,0.06)",
          border: "1px solid rgba(255,255,255,0.1)",
        }}
      >
        <Globe size={15} />
        Continue with Google
      </button>
      <div className="flex items-center" style={{ gap: 10 }}>
        <div className="flex-1" style={{ height: 1, background: "rgba(255,255,255,0.06)" }} />
        <span style={{ fontSize: 11, color: "rgba(255,255,255,0.3)" }}>or</span>
        <div className="flex-1" style={{ height: 1, background: "rgba(255,255,255,0.06)" }} />
      </div>
      <Field icon={<Mail size={14} color="rgba(255,255,255,0.33)" />}>
        <input
          type="email"
          placeholder="Email"
          required
          value={email}
          onChange={(e) => setEmail(e.target.value)}
          className={inputClass}
          autoComplete="email"
        />
      </Field>
      <Field icon={<Lock size={14} color="rgba(255,255,255,0.33)" />}>
        <input
          type="password"
          placeholder="Password"
          required
          minLength={6}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          className={inputClass}
          autoComplete={signUpMode ? "new-password" : "current-password"}
        />
      </Field>
      {errorLine}
      <button
        type="submit"
        disabled={busy}
        className="w-full cursor-pointer"
        style={{
          padding: "10px 0",
          borderRadius: 8,
          border: "none",
          fontSize: 13,
          fontWeight: 600,
          color: "#FFFFFF",
          background: busy ? "rgba(167,139,250,0.3)" : ACCENT,
        }}
      >
        {busy ? "..." : signUpMode ? "Sign Up" : "Sign In"}
      </button>
      <button
        type="button"
        onClick={() => {
          setSignUpMode((m) => !m);
          setError(null);
        }}
        className="cursor-pointer bg-transparent border-0 p-0 self-center"
        style={{ fontSize: 11, color: "rgba(255,255,255,0.4)" }}
      >
        {signUpMode ? "Already have an account? Sign in" : "Don't have an account? Sign up"}
      </button>
    </form>
  );
}
