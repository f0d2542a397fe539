import { describe, expect, it, vi } from "vitest";
import { callsOf, fake, flush, resetFakeNative } from "../test/fakeNative";
import { fakeAuth } from "../test/fakeAuth";
import { LEAVE_WAIT_MS, completeAuthRedirect, leaveService, shownIdentity, signInWithGoogle, signOut } from "./flows";

describe("shownIdentity", () => {
  it.each([
    [{ full_name: "Ada King Lovelace", name: "x" }, "ada@x.test", "Ada King Lovelace", "AK"],
    [{ name: "grace hopper" }, "g@x.test", "grace hopper", "GH"],
    [{}, "linus@x.test", "linus", "L"],
    [{}, "", "", "??"],
    [{ full_name: 12 }, "m@x.test", "m", "M"],
  ])("%j / %s shows %s as %s", (meta, email, name, initials) => {
    const shown = shownIdentity({ email, user_metadata: meta });
    expect([shown.name, shown.initials]).toEqual([name, initials]);
  });

  it("takes the avatar from avatar_url, else picture", () => {
    expect(shownIdentity({ email: "a@b", user_metadata: { picture: "p" } }).avatar).toBe("p");
    expect(shownIdentity({ email: "a@b", user_metadata: { avatar_url: "a", picture: "p" } }).avatar).toBe("a");
    expect(shownIdentity({ email: "a@b", user_metadata: {} }).avatar).toBeNull();
  });
});

describe("signInWithGoogle", () => {
  function native(callback: string) {
    const order: string[] = [];
    resetFakeNative({
      oauth_get_port: () => 48123,
      oauth_await_callback: () => {
        order.push("await");
        return new Promise((resolve) => setTimeout(() => resolve(callback), 10));
      },
      "shell:open_url": () => {
        order.push("open");
        return null;
      },
    });
    return order;
  }

  it("waits for the loopback callback before opening the browser, then exchanges the code", async () => {
    const order = native("http://127.0.0.1:48123/auth/callback?code=abc");
    const { auth, client } = fakeAuth();
    await signInWithGoogle(client);
    expect(auth.signInWithOAuth).toHaveBeenCalledWith({
      provider: "google",
      options: { redirectTo: "http://127.0.0.1:48123/auth/callback", skipBrowserRedirect: true },
    });
    expect(order).toEqual(["await", "open"]);
    expect(callsOf("oauth_await_callback")).toEqual([{ port: 48123 }]);
    expect(callsOf("shell:open_url")).toEqual([{ url: "https://auth.test/authorize" }]);
    expect(auth.exchangeCodeForSession).toHaveBeenCalledWith("abc");
  });

  it.each([
    ["no sign-in URL", { data: { url: null }, error: null }, "http://127.0.0.1/cb?code=a", "No OAuth URL returned"],
    [
      "a service error",
      { data: {}, error: new Error("provider disabled") },
      "http://127.0.0.1/cb?code=a",
      "provider disabled",
    ],
    ["a callback without code", null, "http://127.0.0.1:48123/auth/callback?error=denied", "No auth code in callback"],
    ["a callback that is not a URL", null, "garbage", "No auth code in callback"],
  ])("fails on %s", async (_n, oauthAnswer, callback, message) => {
    native(callback);
    const { auth, client } = fakeAuth();
    if (oauthAnswer) auth.signInWithOAuth.mockResolvedValueOnce(oauthAnswer);
    await expect(signInWithGoogle(client)).rejects.toThrow(message);
    expect(auth.exchangeCodeForSession).not.toHaveBeenCalled();
  });

  it("passes a native error through", async () => {
    resetFakeNative({
      oauth_get_port: () => {
        throw new Error("Failed to find available port: busy");
      },
    });
    await expect(signInWithGoogle(fakeAuth().client)).rejects.toThrow("Failed to find available port: busy");
  });
});

describe("completeAuthRedirect", () => {
  it("exchanges the address's code, drops the query, and keeps the native token in step", async () => {
    resetFakeNative({ set_auth_token: () => null, clear_auth_token: () => null });
    window.history.replaceState(null, "", "/index.html?code=xyz&error_description=Bad+link%3A+expired");
    const { auth, client, change } = fakeAuth({ access_token: "t1", user: { email: "a@b" } });
    const { error, stop } = await completeAuthRedirect(client, "https://team.example.com");
    expect(error).toBe("Bad link: expired");
    expect(auth.exchangeCodeForSession).toHaveBeenCalledWith("xyz");
    expect(window.location.search).toBe("");
    expect(window.location.pathname).toBe("/index.html");
    change("TOKEN_REFRESHED", { access_token: "t2", user: {} });
    change("SIGNED_OUT", null);
    await flush();
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["set_auth_token", { token: "t1", serviceBaseUrl: "https://team.example.com" }],
      ["set_auth_token", { token: "t2", serviceBaseUrl: "https://team.example.com" }],
      ["clear_auth_token", {}],
    ]);
    stop();
  });

  it("leaves the address alone when it carries nothing", async () => {
    resetFakeNative({ clear_auth_token: () => null });
    window.history.replaceState(null, "", "/?other=1");
    const { error } = await completeAuthRedirect(fakeAuth().client, "https://team.example.com");
    expect(error).toBeNull();
    expect(window.location.search).toBe("?other=1");
  });
});

describe("signOut", () => {
  it("clears the native token after the service sign-out", async () => {
    resetFakeNative({ clear_auth_token: () => null });
    const { auth, client } = fakeAuth();
    let signedOutFirst = false;
    auth.signOut.mockImplementationOnce(async () => {
      signedOutFirst = callsOf("clear_auth_token").length === 0;
      return { error: null };
    });
    await signOut(client);
    expect(signedOutFirst).toBe(true);
    expect(callsOf("clear_auth_token")).toHaveLength(1);
  });
});

describe("leaveService", () => {
  it("stops refreshing, then ends this device's session at the old service", async () => {
    const { auth, client } = fakeAuth({ access_token: "t", user: {} });
    await leaveService(client);
    expect(auth.stopAutoRefresh).toHaveBeenCalledTimes(1);
    expect(auth.signOut).toHaveBeenCalledWith({ scope: "local" });
    const [stopped] = auth.stopAutoRefresh.mock.invocationCallOrder;
    const [signedOut] = auth.signOut.mock.invocationCallOrder;
    expect(stopped).toBeLessThan(signedOut ?? 0);
  });

  it("does not wait on a service that never answers, nor fail on one that refuses", async () => {
    vi.useFakeTimers();
    try {
      const { auth, client } = fakeAuth();
      auth.signOut.mockImplementationOnce(() => new Promise(() => undefined));
      let left = false;
      void leaveService(client).then(() => (left = true));
      await vi.advanceTimersByTimeAsync(LEAVE_WAIT_MS - 1);
      expect(left).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(left).toBe(true);
      auth.signOut.mockRejectedValueOnce(new Error("Failed to fetch"));
      await expect(leaveService(client)).resolves.toBeUndefined();
    } finally {
      vi.useRealTimers();
    }
  });
});
